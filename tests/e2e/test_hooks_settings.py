"""serve writes claude-settings.json and claude-mcp.json byte for byte at every start, and the
hook commands in them run the reporter as an agent would."""
import json
import os
import stat
import subprocess

import pytest

from daemon_util import Daemon
from hook_server import HookServer


def expected(data):
    exe = str(data / "bin" / "tandrel-halvorn")

    def hook(event, matcher=None):
        entry = {"hooks": [{"type": "command", "command": f'"{exe}" __hook {event}'}]}
        if matcher:
            entry["matcher"] = matcher
        return entry

    settings = {
        "permissions": {"allow": ["mcp__delegation"]},
        "hooks": {
            "Notification": [hook("needsInput")],
            "PostToolUse": [hook("pq-clear", "AskUserQuestion")],
            "PreToolUse": [hook("working"), hook("pq-save", "AskUserQuestion")],
            "SessionStart": [hook("done")],
            "Stop": [hook("done"), hook("pq-clear")],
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
