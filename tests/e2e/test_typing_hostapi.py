"""The host-API routes against a real daemon and pane host: hook reports through the real
__hook reporter from inside a window and their status in /state, /screen against tmux 3.3a's
capture-pane of the same program, and transcript chunks with offsets and pending questions."""
import json
import os
import re
import shutil
import subprocess
import threading
import time
import uuid

import pytest

from conftest import BIN
from daemon_util import exchange, serving, wait_for
from sessions_util import curl
from typing_util import STANDIN, TypingDaemon, index_ref

COLS, ROWS = 200, 50


@pytest.fixture(scope="module")
def daemon():
    yield from serving(TypingDaemon())


def options(daemon, index):
    r = daemon.panes("get", index=index)
    assert r["ok"], r
    return r["result"].get("options", {})


def tab(daemon, index):
    status, state = curl(daemon, "GET", "/state")
    assert status == 200
    for t in state["vms"][0]["tabs"]:
        if t["index"] == index:
            return t
    return None


def raw_post(daemon, path, body):
    """(status line, headers, body bytes) of one POST."""
    data = json.dumps(body).encode()
    req = (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode() + data
    out = exchange(str(daemon.sock), req, timeout=30)
    head, _, payload = out.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return lines[0], headers, payload


# --- hooks


def test_hook_from_inside_the_window_sets_its_status(daemon):
    index, _, _ = daemon.window("hook")
    daemon.wait_screen(index, "hooks ready")
    out = daemon.type(index_ref(index), 'working {"session_id":"conv-1"}')
    assert out == (200, {"typeRoute": True, "output": "TANDREL_TYPE_OK"})
    daemon.wait_screen(index, "reported working")
    wait_for(lambda: options(daemon, index).get("@tandrel_status") == "working", 20,
             f"no status: {options(daemon, index)}")
    assert options(daemon, index)["@tandrel_agent_session"] == "conv-1"
    assert wait_for(lambda: (tab(daemon, index) or {}).get("agentStatus") == "working", 20,
                    f"/state: {tab(daemon, index)}")
    transcript = str(daemon.home / "t.jsonl")
    daemon.type(index_ref(index), 'done {"transcript_path":"%s"}' % transcript)
    wait_for(lambda: options(daemon, index).get("@tandrel_status") == "done", 20, "no done")
    assert options(daemon, index)["@tandrel_transcript"] == "/home/ubuntu/t.jsonl"
    assert (tab(daemon, index) or {}).get("agentStatus") == "done"
    assert not [l for l in daemon.log_lines() if "t.jsonl" in l], "transcripts stay out of logs"


def hook_env(daemon, window, pane):
    env = dict(daemon.env)
    env["TANDREL_WINDOW"] = str(window)
    env.pop("TMUX_PANE", None)
    if pane is not None:
        env["TMUX_PANE"] = pane
    return env


def test_late_report_from_another_pane_changes_nothing(daemon):
    index, _, _ = daemon.window("silent")
    pane = daemon.panes("get", index=index)["result"]["paneId"]
    for env_pane, want in (("%99999", None), (None, "working"), (pane, "done")):
        subprocess.run([BIN, "__hook", want or "working"], input=b"{}", timeout=60, check=True,
                       env=hook_env(daemon, index, env_pane))
        time.sleep(0.3)
        got = options(daemon, index).get("@tandrel_status")
        assert got == want, env_pane


@pytest.mark.parametrize("body", [
    b"", b" ", b"null", b"[]", b'"x"', b"{}", b'{"state": "working"}', b'{"window": null}',
    b'{"window": 1.5}', b'{"window": 1.0}', b'{"window": "1"}', b'{"window": true}',
    b'{"window": 1, "state": 3}', b'{"window": 1, "pane": []}', b'{"window": 1,',
    b'{"window": 18446744073709551616}',
])
def test_bad_hook_bodies(daemon, body):
    assert curl(daemon, "POST", "/halvorn/hook", body) == (400, {"error": "bad hook report"})


def test_hook_for_a_missing_window_answers_ok(daemon):
    assert curl(daemon, "POST", "/halvorn/hook", {"window": 4242, "state": "working"}) == \
        (200, {"ok": True})
    # Only POST is the hook report; any other method is a daemon-level verb, and there is none
    # of that name.
    assert curl(daemon, "GET", "/halvorn/hook") == (404, {"error": "unknown halvorn verb hook"})


# --- screens


class Tmux:
    def __init__(self, tmp):
        self.sock = "halvorn-typing-" + uuid.uuid4().hex[:12]
        self.conf = tmp / "tmux.conf"
        self.conf.write_text("set -g status off\nset -g history-limit 10000\n")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", str(self.conf), *args],
                              capture_output=True, timeout=30, check=True).stdout.decode()

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True, timeout=30)


@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")
def test_screen_matches_tmux_capture(daemon, tmp_path):
    index, _, _ = daemon.window("lines", extra=("80",))
    daemon.wait_screen(index, "end")
    t = Tmux(tmp_path)
    try:
        t.run("new-session", "-d", "-s", "s", "-x", str(COLS), "-y", str(ROWS),
              f"STANDIN_AS=claude bash {STANDIN} lines /dev/null 80")
        wait_for(lambda: "end" in t.run("capture-pane", "-p", "-t", "s"), 30, "tmux never drew")
        visible = t.run("capture-pane", "-p", "-t", "s")
        history = t.run("capture-pane", "-p", "-S", "-", "-t", "s")
        joined = t.run("capture-pane", "-p", "-J", "-S", "-", "-t", "s")
        cursor = t.run("display-message", "-p", "-t", "s", "#{cursor_x},#{cursor_y}").strip()
    finally:
        t.close()
    status, plain = curl(daemon, "POST", "/vms/local/screen", {"window": index})
    assert status == 200
    assert list(plain) == ["text", "width", "height", "cursor", "altScreen"]
    # capture-pane ends each line it prints with a line feed, the last one included.
    assert plain["text"] + "\n" == visible
    assert (plain["width"], plain["height"], plain["altScreen"]) == (COLS, ROWS, False)
    assert f'{plain["cursor"]["x"]},{plain["cursor"]["y"]}' == cursor
    assert plain["cursor"]["visible"] is True
    status, whole = curl(daemon, "POST", "/vms/local/screen", {"window": index, "history": True})
    assert status == 200 and whole["text"] == history
    assert "line 001" in whole["text"] and "line 001" not in plain["text"]
    assert (whole["width"], whole["height"], whole["cursor"]) == (COLS, ROWS, plain["cursor"])
    status, both = curl(daemon, "POST", "/vms/local/screen",
                        {"window": index, "history": True, "join": True})
    assert status == 200 and both["text"] == joined


def test_screen_failures(daemon):
    index, _, _ = daemon.window("silent")
    daemon.kill(index)
    wait_for(lambda: not daemon.panes("get", index=index)["ok"], 20, "the window stayed")
    cases = [
        ({}, 400, "window required"),
        ({"window": "1"}, 400, "window required"),
        ({"window": index}, 404, f"can't find window: {index}"),
        ({"window": 7777.9, "history": True}, 404, "can't find window: 7777"),
    ]
    for body, status, error in cases:
        assert curl(daemon, "POST", "/vms/local/screen", body) == (status, {"error": error}), body


def test_screens_of_windows_closing_mid_request(daemon):
    """Screens requested while their windows close answer a screen or the 404, never more."""
    for _ in range(5):
        index, _, _ = daemon.window("lines", extra=("200",))
        results = []

        def ask():
            results.append(curl(daemon, "POST", "/vms/local/screen",
                                {"window": index, "history": True}))

        threads = [threading.Thread(target=ask) for _ in range(4)]
        for th in threads:
            th.start()
        daemon.kill(index)
        for th in threads:
            th.join(60)
        for status, body in results:
            assert (status == 200 and "text" in body) or \
                (status, body) == (404, {"error": f"can't find window: {index}"}), body
    assert curl(daemon, "GET", "/health")[0] == 200


# --- transcript chunks


def claude_dir(folder):
    return re.sub(r"[^A-Za-z0-9]", "-", folder)


def pq_file(daemon, virtual_folder):
    return daemon.home / ".tandrel" / ("pq-" + virtual_folder.replace(".", "-").replace("/", "-")
                                       + ".json")


def chunk(daemon, body):
    status, headers, payload = raw_post(daemon, "/vms/local/transcript-chunk", body)
    assert status.endswith(" 200 OK"), status
    assert headers["Content-Type"] == "application/octet-stream"
    return payload


def parse_chunk(payload):
    path, question, rest = payload.split(b"\n", 2)
    if not rest:
        return path.decode(), question.decode(), None
    size, start, end, data = rest.split(b"\n", 3)
    return path.decode(), question.decode(), (int(size), int(start), int(end), data)


def test_transcript_chunks_with_offsets(daemon):
    proj = daemon.home / "chunks"
    proj.mkdir()
    index, _, _ = daemon.window("silent", cwd=proj)
    folder = daemon.home / ".claude" / "projects" / claude_dir(str(proj))
    folder.mkdir(parents=True)
    lines = [json.dumps({"n": n, "text": "é" * n}) + "\n" for n in range(5)]
    (folder / "conv.jsonl").write_text("".join(lines))
    virtual = "/home/ubuntu/.claude/projects/" + claude_dir(str(proj)) + "/conv.jsonl"

    path, question, got = parse_chunk(chunk(daemon, {"window": index}))
    assert (path, question) == (virtual, "")
    size, start, end, data = got
    assert size == len("".join(lines).encode()) and (start, end) == (0, size)
    assert data == "".join(lines).encode()

    with open(folder / "conv.jsonl", "a") as f:
        f.write('{"n": 5}\n')
    _, _, (size2, start2, end2, data2) = parse_chunk(
        chunk(daemon, {"window": index, "knownPath": virtual, "offset": end}))
    assert (start2, end2) == (end, size2) and size2 == end + len('{"n": 5}\n')
    assert data2 == b'{"n": 5}\n'
    # No window, an unknown one, and a window whose folder has no transcript: nothing.
    assert chunk(daemon, {}) == b""
    assert chunk(daemon, {"window": 8888}) == b""
    other, _, _ = daemon.window("silent", cwd=daemon.home)
    assert chunk(daemon, {"window": other}) == b""


def test_pinned_transcript_and_pending_question_against_the_agent_start(daemon):
    proj = daemon.home / "asks.x"
    proj.mkdir()
    index, _, _ = daemon.window("silent", cwd=proj)
    pinned = proj / "pinned.jsonl"
    pinned.write_text('{"pinned": true}\n')
    assert daemon.panes("set-option", index=index, key="@tandrel_transcript",
                        value="/home/ubuntu/asks.x/pinned.jsonl")["ok"]
    pq = pq_file(daemon, "/home/ubuntu/asks.x")
    pq.parent.mkdir(exist_ok=True)
    pq.write_text('{"question":\r\n "Proceed?"}\n')
    path, question, got = parse_chunk(chunk(daemon, {"window": index}))
    assert path == "/home/ubuntu/asks.x/pinned.jsonl"
    assert question == '{"question": "Proceed?"}'
    assert got[3] == b'{"pinned": true}\n'
    # A question file from before the agent started belongs to an earlier agent.
    old = time.time() - 3600
    os.utime(pq, (old, old))
    assert parse_chunk(chunk(daemon, {"window": index}))[1] == ""
    # An agent that resumed its conversation keeps the older question.
    resumed, _, _ = daemon.window("silent", cwd=proj, extra=("--resume",))
    assert daemon.panes("set-option", index=resumed, key="@tandrel_transcript",
                        value="/home/ubuntu/asks.x/pinned.jsonl")["ok"]
    assert parse_chunk(chunk(daemon, {"window": resumed}))[1] == '{"question": "Proceed?"}'
