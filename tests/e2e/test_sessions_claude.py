"""`claude` and the tandrel-claude name in a real terminal: the session starts in the current
folder with the given arguments, the terminal attaches, C-b d detaches and leaves the agent
running; a daemon is started when none runs; each failure has its sentence."""
import os
import pathlib
import tempfile

import pexpect
import pytest

from conftest import BIN
from daemon_util import serving, wait_for
from sessions_util import AgentDaemon, kill_daemons_of


@pytest.fixture
def daemon():
    yield from serving(AgentDaemon(agents=("claude",)))


def spawn(argv0, args, env, cwd):
    return pexpect.spawn(argv0, args, env=env, cwd=str(cwd), timeout=30, dimensions=(30, 100))


def detach(child):
    child.send("\x02d")
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


def test_claude_attaches_and_detaches(daemon):
    proj = daemon.home / "proj"
    proj.mkdir()
    child = spawn(BIN, ["claude", "--model", "opus"], daemon.env, proj)
    child.expect("claude ready")
    child.send("hello there\r")
    child.expect("hello there")
    assert detach(child) == 0
    started = daemon.wait_started(1)[0]
    assert started["cwd"] == str(proj)
    assert started["args"][-2:] == ["--model", "opus"]
    [s] = daemon.sessions_file()
    assert s["cwd"] == "/home/ubuntu/proj" and s["tool"] == "claude"
    window = daemon.panes("get", index=s["windowIndex"])["result"]
    assert window["alive"] is True, "detaching leaves the agent running"


def test_tandrel_claude_starts_a_daemon_when_none_runs(tmp_path):
    d = AgentDaemon(agents=("claude",))
    try:
        link = tmp_path / "tandrel-claude"
        link.symlink_to(BIN)
        child = spawn(str(link), [], d.env, d.home)
        child.expect("claude ready", timeout=60)
        assert detach(child) == 0
        assert d.wait_started(1)[0]["args"][-1] == f"--mcp-config={d.data / 'claude-mcp.json'}"
        assert (d.data / "control.sock").exists()
    finally:
        kill_daemons_of(d.data)
        wait_for(lambda: not (d.data / "control.sock").exists(), 20, "the daemon stayed")
        d.close()


def test_an_agent_that_is_missing_is_named(tmp_path):
    d = AgentDaemon(agents=())
    try:
        d.start()
        child = spawn(BIN, ["claude"], d.env, d.home)
        child.expect(pexpect.EOF)
        child.close()
        assert child.exitstatus == 1
        assert child.before.decode().strip() == (
            "tandrel-claude: couldn't start the session: Claude Code isn't installed on this "
            "machine. Install it from Agents in the Tandrel Halvorn menu.")
    finally:
        d.close()


def test_no_daemon_and_none_can_start():
    top = pathlib.Path(tempfile.mkdtemp(prefix="hc-", dir="/tmp"))
    try:
        # A data folder that cannot be made: every serve started for it gives up at once.
        env = dict(os.environ, TANDREL_HALVORN_DATA=str(top / "file" / "data"))
        (top / "file").write_text("not a folder")
        child = spawn(BIN, ["claude"], env, top)
        child.expect(pexpect.EOF, timeout=60)
        child.close()
        assert child.exitstatus == 1
        assert child.before.decode().strip() == \
            "tandrel-claude: Tandrel Halvorn isn't running and couldn't be started."
    finally:
        for p in sorted(top.rglob("*"), reverse=True):
            p.unlink() if not p.is_dir() else p.rmdir()
        top.rmdir()
