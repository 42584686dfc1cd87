"""__hook: reports for each event and notification kind to a stand-in daemon on control.sock,
the pending-question and transcript files with their modes, and the log line when the daemon
refuses, is missing or never answers."""
import json
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

import pytest

from conftest import BIN
from hook_server import HookServer


class HookEnv:
    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="hk-", dir="/tmp"))
        self.data = self.root / "data"
        self.home = self.root / "home"
        self.work = self.home / "proj.x"
        for d in (self.data, self.home, self.work, self.root / "tmp"):
            d.mkdir()
        self.sock = self.data / "control.sock"
        self.tandrel = self.home / ".tandrel"
        self.env = {k: v for k, v in os.environ.items() if k not in ("TANDREL_WINDOW", "TMUX_PANE")}
        self.env.update(HOME=str(self.home), TANDREL_HALVORN_DATA=str(self.data),
                        TMPDIR=str(self.root / "tmp"))

    def hook(self, *args, stdin=b"", window="3", pane=None, cwd=None):
        env = dict(self.env)
        if window is not None:
            env["TANDREL_WINDOW"] = window
        if pane is not None:
            env["TMUX_PANE"] = pane
        p = subprocess.run([BIN, "__hook", *args], input=stdin, env=env, cwd=cwd or self.work,
                           capture_output=True, timeout=60)
        assert p.returncode == 0
        assert p.stderr == b""
        assert p.stdout == b""
        return p

    def log_lines(self):
        log = self.data / "logs" / "tandrel-halvorn.log"
        if not log.exists():
            return []
        return [line.split(" ", 1)[1] for line in log.read_text().splitlines()]


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


@pytest.fixture
def env():
    e = HookEnv()
    yield e
    shutil.rmtree(e.root, ignore_errors=True)


@pytest.fixture
def server(env):
    s = HookServer(env.sock)
    yield s
    s.close()


def report(**fields):
    return ("POST", "/halvorn/hook", fields)


CASES = [
    # (arguments, window, pane, input, the one report expected or None)
    ([], "3", None, b"", report(window=3, state="done")),
    (["done"], "0", None, b"{}", report(window=0, state="done")),
    (["working"], "12", "%7", b'{"session_id": "abc"}',
     report(window=12, pane="%7", state="working", agentSession="abc")),
    (["customEvent"], "3", None, b"{}", report(window=3, state="customEvent")),
    (["needsInput"], "3", None, b"{}", report(window=3, state="needsInput")),
    (["needsInput"], "3", None, b'{"notification_type": "idle_prompt"}',
     report(window=3, state="done")),
    (["needsInput"], "3", None, b'{"notification_type": 5}', report(window=3, state="needsInput")),
    (["needsInput"], "3", None, b'{"notification_type": "permission_prompt"}',
     report(window=3, state="needsInput")),
    (["needsInput"], "3", None, b'{"notification_type": "elicitation_url_dialog"}',
     report(window=3, state="needsInput")),
    (["needsInput"], "3", None, b'{"notification_type": "auth_success"}', None),
    (["working"], None, None, b"{}", None),
    (["working"], "x3", None, b"{}", None),
    (["working"], "", None, b"{}", None),
    (["working"], "3", None, b'{"transcript_path": 7, "session_id": ', report(window=3, state="working")),
    (["working"], "3", None, b"\xff\xfe not json", report(window=3, state="working")),
]


@pytest.mark.parametrize("args,window,pane,stdin,want", CASES)
def test_each_event_and_notification_kind(env, server, args, window, pane, stdin, want):
    env.hook(*args, stdin=stdin, window=window, pane=pane)
    assert server.requests == ([want] if want else [])
    assert env.log_lines() == []
    assert not env.tandrel.exists()


def test_transcript_is_reported_virtual_and_pinned_in_bash_form(env, server):
    transcript = env.home / ".claude" / "projects" / "p" / "s.jsonl"
    stdin = json.dumps({"transcript_path": str(transcript), "session_id": "S-1",
                        "cwd": str(env.work)}).encode()
    env.hook("working", stdin=stdin, window="3", pane="%7")
    assert server.requests == [report(window=3, pane="%7", state="working",
                                      transcript="/home/ubuntu/.claude/projects/p/s.jsonl",
                                      agentSession="S-1")]
    pin = env.tandrel / "transcript-3.path"
    assert pin.read_bytes() == f"{transcript}\n%7 \n".encode()
    assert mode(pin) == 0o600
    assert mode(env.tandrel) == 0o700
    assert sorted(p.name for p in env.tandrel.iterdir()) == ["transcript-3.path"]

    # A transcript with no virtual form is reported and pinned as given.
    env.hook("done", stdin=b'{"transcript_path": "/srv/other/t.jsonl"}', window="4")
    assert server.requests[-1] == report(window=4, state="done", transcript="/srv/other/t.jsonl")
    assert (env.tandrel / "transcript-4.path").read_bytes() == b"/srv/other/t.jsonl\n \n"


def test_pending_question_saved_and_cleared_without_a_window(env, server):
    raw = json.dumps({"cwd": str(env.work), "tool_name": "AskUserQuestion",
                      "tool_input": {"questions": [{"question": "Which?"}]}}, indent=1).encode()
    env.hook("pq-save", stdin=raw, window=None)
    pq = env.tandrel / "pq--home-ubuntu-proj-x.json"
    assert pq.read_bytes() == raw
    assert mode(pq) == 0o600
    assert mode(env.tandrel) == 0o700

    # Without "cwd" in the input the process's own folder names the file; a window changes
    # nothing, and neither event reports.
    env.hook("pq-save", stdin=b"{}", window="3", cwd=env.home)
    assert (env.tandrel / "pq--home-ubuntu.json").read_bytes() == b"{}"
    env.hook("pq-clear", stdin=json.dumps({"cwd": str(env.work)}).encode(), window=None)
    assert not pq.exists()
    env.hook("pq-clear", stdin=b"", window=None, cwd=env.home)
    env.hook("pq-clear", stdin=b"", window=None, cwd=env.home)
    assert list(env.tandrel.iterdir()) == []
    assert server.requests == []


def test_refused_report_is_logged_and_the_transcript_still_pinned(env):
    server = HookServer(env.sock, status=500, reply_body={"error": "engine not ready"})
    try:
        env.hook("working", stdin=b'{"transcript_path": "/srv/t.jsonl"}', window="3")
    finally:
        server.close()
    assert env.log_lines() == [
        'hook: couldn\'t report working for window 3 (status 500): {"error": "engine not ready"}']
    assert (env.tandrel / "transcript-3.path").read_bytes() == b"/srv/t.jsonl\n \n"


def test_missing_daemon_is_logged(env):
    env.hook("done", stdin=b"{}", window="5")
    lines = env.log_lines()
    assert len(lines) == 1
    assert lines[0].startswith("hook: couldn't report done for window 5 (status 0): ")
    assert str(env.sock) in lines[0]


def test_daemon_that_never_answers_is_given_up_on(env):
    server = HookServer(env.sock, hang=True)
    try:
        env.hook("needsInput", stdin=b"{}", window="6")
        assert server.requests == [report(window=6, state="needsInput")]
    finally:
        server.close()
    lines = env.log_lines()
    assert len(lines) == 1
    assert lines[0].startswith("hook: couldn't report needsInput for window 6 (status 0): ")
    assert "timeout" in lines[0]
