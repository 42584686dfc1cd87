"""Interactive exec over control.sock against a real daemon and pane host: new terminals and
attached windows, frames both ways, resizes, skipped types, the 1 MiB rule, exit frames, callers
that leave, and every failure answered with a JSON head."""
import os

import pytest

from daemon_util import serving, wait_for
from hostexec_util import HostDaemon
from paneswire import Conn
from terminals_util import Bridge, exit_frame, failure

OK_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
           b"Connection: close\r\n\r\n")
MIB = 1 << 20


@pytest.fixture(scope="module")
def daemon():
    yield from serving(HostDaemon())


def panes(daemon):
    return Conn(str(daemon.data / "panes.sock"))


def new_window(daemon, script):
    c = panes(daemon)
    try:
        r = c.call("new-window", newWindow={"argv": ["bash", "--noprofile", "--norc", "-c", script]})
    finally:
        c.close()
    assert r["ok"], r
    return r["result"]["index"]


def window(daemon, index):
    c = panes(daemon)
    try:
        return c.call("get", index=index)
    finally:
        c.close()


def kill_all_windows(daemon):
    c = panes(daemon)
    try:
        for w in c.call("list", includeHidden=True).get("result") or []:
            c.call("kill-window", index=w["index"])
    finally:
        c.close()


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def test_default_body_is_a_login_shell_of_80_by_24_in_the_home(daemon):
    b = Bridge(daemon, {"interactive": True})
    assert b.head == OK_HEAD
    b.send(0, b"shopt -q login_shell && echo size:$(stty size):$(pwd):$TERM:$COLORTERM; exit 5\r")
    out, frames = b.output_until(b"\x02")
    assert f"size:24 80:{daemon.home}:xterm-256color:truecolor".encode() in out, out
    assert frames[-1] == exit_frame(5)
    assert b.frame() is None
    b.close()


def test_sizes_are_bounded_and_resizes_follow(daemon):
    b = Bridge(daemon, {"interactive": True, "cols": 0, "rows": 70000,
                        "command": "stty size; read -r x; stty size"})
    out, _ = b.output_until(b"1\r\n")
    # The pseudo terminal itself stops at 32767 rows.
    assert b"32767 1" in out, out
    b.send(7, b"0123456789")
    b.send(1, b"\x00\x10\x00")
    b.resize(120, 33)
    b.send(0, b"go\r")
    out, frames = b.output_until(b"33 120")
    assert b"33 120" in out, out
    assert b.output_until(b"\x02")[1][-1] == exit_frame(0)
    b.close()


def test_a_frame_of_1_mib_is_typed_and_a_longer_one_ends_the_input(daemon):
    b = Bridge(daemon, {"interactive": True,
                        "command": "stty raw -echo; echo armed; head -c 1048576 | wc -c; "
                                   "echo pid:$$:end; exec sleep 600"})
    b.output_until(b"armed")
    b.send(0, b"a" * MIB)
    out, _ = b.output_until(b":end")
    assert b"1048576" in out, out
    pid = int(out.split(b"pid:")[1].split(b":")[0])
    b.s.sendall(bytes([0]) + (MIB + 1).to_bytes(4, "big"))
    rest = []
    while (f := b.frame()) is not None:
        rest.append(f[0])
    assert 2 not in rest, "no exit frame when the input ends first"
    wait_for(lambda: not alive(pid), what="the program to end with its terminal")
    b.close()


@pytest.mark.parametrize("command,code", [("exit 0", 0), ("exit 200", 200), ("kill -9 $$", -9)])
def test_exit_frames(daemon, command, code):
    b = Bridge(daemon, {"interactive": True, "command": command})
    assert b.output_until(b"\x00never")[1][-1] == exit_frame(code)
    assert b.frame() is None
    b.close()


def test_a_caller_that_leaves_ends_a_new_terminal(daemon):
    b = Bridge(daemon, {"interactive": True, "command": "echo pid:$$; exec sleep 600"})
    out, _ = b.output_until(b"\n")
    pid = int(out.split(b"pid:")[1].split()[0])
    b.close()
    wait_for(lambda: not alive(pid), what="the program to end")


def test_attached_window_is_driven_to_its_exit(daemon):
    kill_all_windows(daemon)
    index = new_window(daemon, "echo ready-to-read; read -r x; echo got:$x; exit 3")
    b = Bridge(daemon, {"interactive": True, "view": False, "sizePassive": True})
    assert b.head == OK_HEAD
    assert b"ready-to-read" in b.output_until(b"ready-to-read")[0]
    b.send(0, b"hello\r")
    out, frames = b.output_until(b"\x02")
    assert b"got:hello" in out
    assert frames[-1] == exit_frame(3)
    assert b.frame() is None
    b.close()
    assert f"exec: terminal attached to window {index} (passive=true)" in daemon.log_lines()


def test_an_attached_window_outlives_its_caller(daemon):
    kill_all_windows(daemon)
    new_window(daemon, "echo other; exec sleep 600")
    index = new_window(daemon, "echo watched; exec cat")
    b = Bridge(daemon, {"interactive": True, "window": index + 0.7})
    assert b"watched" in b.output_until(b"watched")[0]
    b.send(0, b"typed\r")
    assert b"typed" in b.output_until(b"typed")[0]
    b.close()
    wait_for(lambda: window(daemon, index)["result"]["clients"] == 0, what="the detach")
    assert window(daemon, index)["result"]["alive"] is True
    kill_all_windows(daemon)


@pytest.mark.parametrize("body,message", [
    ({"view": False}, "no window to attach to"),
    ({"window": 42}, "can't find window: 42"),
])
def test_failures_are_json_500s(daemon, body, message):
    kill_all_windows(daemon)
    status, ok_length, reply = failure(Bridge(daemon, {"interactive": True, **body}))
    assert status == b"HTTP/1.1 500 Error"
    assert ok_length
    assert reply == {"error": "couldn't start a terminal: " + message}


def test_an_unreachable_pane_host_is_named():
    d = HostDaemon()
    d.start()
    try:
        d.stop_pane_host()
        status, ok_length, reply = failure(Bridge(d, {"interactive": True, "view": True}))
        assert (status, ok_length) == (b"HTTP/1.1 500 Error", True)
        # The connector's own dial failure, after the prefix.
        assert reply["error"].startswith("couldn't start a terminal: "), reply
        assert "panes.sock" in reply["error"], reply
    finally:
        d.close()
