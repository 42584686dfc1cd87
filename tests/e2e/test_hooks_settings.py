"""serve writes claude-settings.json and claude-mcp.json byte for byte at every start, and the
hook commands in them run the reporter as an agent would; an agent firing them shows as working
through a turn and as finished however the turn ends."""
import json
import os
import stat
import subprocess

import pytest

from daemon_util import Daemon, serving, wait_for
from hook_server import HookServer
from sessions_util import AgentDaemon, curl


def expected(data):
    exe = str(data / "bin" / "tandrel-halvorn")

    def hook(event, matcher=None):
        entry = {"hooks": [{"type": "command", "command": f'"{exe}" __hook {event}'}]}
        if matcher:
            entry["matcher"] = matcher
        return entry

    turn_end = [hook("done"), hook("pq-clear")]
    settings = {
        "permissions": {"allow": ["mcp__delegation"]},
        "hooks": {
            "Interrupt": turn_end,
            "Notification": [hook("needsInput")],
            "PostToolUse": [hook("pq-clear", "AskUserQuestion")],
            "PreToolUse": [hook("working"), hook("pq-save", "AskUserQuestion")],
            "SessionStart": [hook("done")],
            "Stop": turn_end,
            "StopFailure": turn_end,
            "UserPromptSubmit": [hook("working")],
        },
    }
    mcp = {"mcpServers": {"delegation": {"alwaysLoad": True, "args": ["__mcp-delegation"],
                                         "command": exe}}}
    return {name: json.dumps(doc, indent=2, sort_keys=True).encode()
            for name, doc in (("claude-settings.json", settings), ("claude-mcp.json", mcp))}


@pytest.fixture
def daemon():
    d = Daemon()
    yield d
    d.close()


def check_files(data):
    for name, want in expected(data).items():
        path = data / name
        assert path.read_bytes() == want, name
        jq = subprocess.run(["jq", "-S", "--indent", "2", ".", str(path)], capture_output=True,
                            timeout=30)
        assert jq.returncode == 0, jq.stderr
        assert jq.stdout == want + b"\n", name
        tail = subprocess.run(["tail", "-c1", str(path)], capture_output=True, timeout=30)
        assert tail.stdout == b"}", name
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o644, name
        assert not (data / (name + ".tmp")).exists()


def test_written_at_start_and_rewritten_at_the_next(daemon):
    daemon.start()
    check_files(daemon.data)
    assert daemon.stop()[0] == 0
    assert not any("claude settings" in line for line in daemon.log_lines())

    for name in expected(daemon.data):
        path = daemon.data / name
        path.write_text('{"stale": true}\n')
        os.chmod(path, 0o600)
    daemon.start()
    check_files(daemon.data)
    assert daemon.stop()[0] == 0


def test_unwritable_settings_are_logged_and_serve_goes_on(daemon):
    daemon.data.mkdir(parents=True)
    (daemon.data / "claude-settings.json.tmp").mkdir()
    daemon.start()
    tmp = daemon.data / "claude-settings.json.tmp"
    assert any(line.startswith(f"serve: claude settings: open {tmp}: ")
               for line in daemon.log_lines()), daemon.log_lines()
    # The settings file failed first, so the MCP file was not written either.
    assert not (daemon.data / "claude-mcp.json").exists()
    assert daemon.stop()[0] == 0


def test_a_hook_command_from_the_settings_reports_through_the_shell(daemon):
    daemon.start()
    assert daemon.stop()[0] == 0
    command = json.loads((daemon.data / "claude-settings.json").read_bytes())[
        "hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"]
    server = HookServer(daemon.sock)
    try:
        env = dict(daemon.env, TANDREL_WINDOW="8", TMUX_PANE="%3")
        p = subprocess.run(["sh", "-c", command], input=b'{"session_id": "s"}', env=env,
                           capture_output=True, timeout=60)
        assert (p.returncode, p.stdout, p.stderr) == (0, b"", b"")
        assert server.requests == [("POST", "/halvorn/hook",
                                    {"window": 8, "pane": "%3", "state": "working",
                                     "agentSession": "s"})]
    finally:
        server.close()


@pytest.fixture(scope="module")
def agent():
    yield from serving(AgentDaemon(agents=("claude",), mode="hooks"))


def agent_status(daemon, index):
    status, doc = curl(daemon, "GET", "/state")
    assert status == 200
    return next((t.get("agentStatus") for t in doc["vms"][0]["tabs"] if t["index"] == index),
                None)


def screen(daemon, index):
    r = daemon.panes("capture", index=index, capture={})
    assert r["ok"], r
    return r["result"] or ""


def typed(daemon, index, text, shows):
    """Types a line into the agent and waits for what its hooks print once they have run."""
    before = screen(daemon, index).count(shows)
    assert curl(daemon, "POST", "/vms/local/type",
                {"target": {"ref": {"index": {"_0": index}}}, "text": text}) == \
        (200, {"typeRoute": True, "output": "TANDREL_TYPE_OK"})
    wait_for(lambda: screen(daemon, index).count(shows) > before, 30,
             f"{shows} after {text!r}: {screen(daemon, index)!r}")


@pytest.mark.parametrize("ending,event", [
    ("finish", "Stop"),
    ("fail authentication_failed", "StopFailure"),
    ("interrupt", "Interrupt"),
])
def test_every_way_a_turn_ends_shows_the_agent_waiting(agent, ending, event):
    """The agent's own hooks, run from the settings file: a prompt marks the window working, a
    question saves the pending-question file, and however the turn ends (finished, failed or
    stopped by the user, each firing its one event) the window is finished again and the
    question is gone."""
    folder = agent.home / f"proj-{event.lower()}"
    folder.mkdir()
    status, reply = curl(agent, "POST", "/agent-sessions/start",
                         {"tool": "claude", "cwd": f"/home/ubuntu/{folder.name}"})
    assert status == 200, reply
    index = reply["window"]
    wait_for(lambda: "claude ready" in screen(agent, index), 30, "the agent never started")
    wait_for(lambda: agent_status(agent, index) == "done", 20, "SessionStart not shown")

    typed(agent, index, "fix the bug", "UserPromptSubmit")
    wait_for(lambda: agent_status(agent, index) == "working", 20, "the prompt not shown")
    question = agent.home / ".tandrel" / f"pq--home-ubuntu-proj-{event.lower()}.json"
    typed(agent, index, "ask Which file?", "PreToolUse")
    saved = json.loads(wait_for(lambda: question.exists() and question.read_text(), 20,
                                "the question was never saved"))
    assert saved["tool_input"]["questions"][0]["question"] == "Which file?"

    typed(agent, index, ending, event)
    wait_for(lambda: agent_status(agent, index) == "done", 20,
             f"still {agent_status(agent, index)} after {event}")
    assert not question.exists(), f"{event} left the pending question"
    options = agent.panes("get", index=index)["result"]["options"]
    assert options["@tandrel_status"] == "done"
