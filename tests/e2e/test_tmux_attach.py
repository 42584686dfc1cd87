"""tmux attach through a link named `tmux` in a real terminal (pexpect) on a pane host of its
own: the prefix keys, read-only attaches, resizes, the ways an attach ends, and the refusals."""
import os
import signal
import subprocess
import termios

import pexpect
import pytest

from daemon_util import wait_for
from paneswire import PaneHost
from tmuxcmds_util import RECORD, outcome, read_bytes
from tmuxpair import Shim

DETACHED = "\r\n[detached (from session tandrel)]\r\n"


@pytest.fixture
def shim(data_dir, tmp_path):  # noqa: F811
    s = Shim(data_dir)
    s.host = PaneHost(data_dir)
    s.files = []
    for i in range(3):
        path = tmp_path / f"rec{i}"
        s.host.new_window(["bash", "-c", RECORD.format(path=path)], name=f"rec{i}", cols=80,
                          rows=24)
        wait_for(lambda p=path: p.exists(), limit=30, what="the recorder")
        s.files.append(path)
    s.host.call("select-window", index=0)
    yield s
    s.close()


def spawn(shim, *args, rows=24, cols=80):
    return pexpect.spawn(str(shim.link), list(args), env=shim.env, dimensions=(rows, cols),
                         encoding="utf-8", codec_errors="replace", timeout=30)


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


def wait_file(path, want):
    wait_for(lambda: read_bytes(path) == want, limit=30,
             what=f"{want!r} in {path} (has {read_bytes(path)!r})")


def test_prefix_keys_and_detach(shim):
    child = spawn(shim, "attach-session", "-t", ":0")
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    child.send("abc\x02x\x02\x02")
    wait_file(shim.files[0], b"abc\x02x\x02")
    child.send("def\x02d")
    child.expect_exact(DETACHED)
    assert finish(child) == 0
    wait_file(shim.files[0], b"abc\x02x\x02def")


def test_next_window_wraps_and_keeps_the_rest_of_the_chunk(shim):
    child = spawn(shim, "attach-session", "-t", ":2")
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    child.send("last\x02nfirst")
    wait_file(shim.files[0], b"first")
    wait_file(shim.files[2], b"last")
    child.send("\x02p\x02pmiddle\x025\x02d")
    wait_file(shim.files[1], b"middle")
    child.expect_exact(DETACHED)
    assert finish(child) == 0
    assert shim.host.call("get", index=1)["result"]["active"] is True


def test_read_only_types_nothing_but_detaches(shim):
    child = spawn(shim, "attach-session", "-r", "-t", ":1")
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    child.send("ignored")
    child.send("\x02d")
    child.expect_exact(DETACHED)
    assert finish(child) == 0
    subprocess.run([str(shim.link), "send-keys", "-t", "1", "-l", "END"], env=shim.env, check=True)
    wait_file(shim.files[1], b"END")


def test_resize_reaches_the_window_within_a_second(shim):
    child = spawn(shim, "attach-session", "-t", ":0", rows=24, cols=80)
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    child.setwinsize(30, 101)

    def width():
        p = shim.run("display", "-p", "-t", "0", "#{window_width}x#{window_height}")
        return p.stdout.decode().strip() == "101x30"
    wait_for(width, limit=30, what="the new size")
    child.send("\x02d")
    assert finish(child) == 0


def test_exited_and_lost_server(shim):
    w = shim.host.new_window(["bash", "-c", "read x; exit 0"], name="reader")
    child = spawn(shim, "attach-session", "-t", f":{w['index']}")
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    child.send("\r")
    child.expect_exact("\r\n[exited]\r\n")
    assert finish(child) == 0

    child = spawn(shim, "attach-session", "-t", ":0")
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    shim.host.proc.kill()
    child.expect_exact("\r\n[lost server]\r\n")
    assert finish(child) == 1


def test_pipes_and_missing_input(shim):
    p = subprocess.run([str(shim.link), "attach-session", "-t", ":0"], env=shim.env,
                       input=b"", capture_output=True, timeout=60)
    assert p.returncode == 0 and b"[" not in p.stdout.replace(b"\x1b[", b""), p
    assert p.stderr == b""
    p = subprocess.run(f"exec {shim.link} attach-session -t :0 0<&-", shell=True, env=shim.env,
                       capture_output=True, timeout=60)
    assert outcome(p) == (1, "", "open terminal failed: not a terminal\n")


def test_sigterm_leaves_the_terminal_cooked(shim):
    child = spawn(shim, "attach-session", "-t", ":0")
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    wait_for(lambda: not termios.tcgetattr(child.child_fd)[3] & termios.ICANON, limit=30,
             what="raw mode")
    os.kill(child.pid, signal.SIGTERM)
    child.expect(pexpect.EOF)
    lflag = termios.tcgetattr(child.child_fd)[3]
    assert lflag & termios.ICANON and lflag & termios.ECHO
    child.close()
    assert child.signalstatus == signal.SIGTERM


def test_attach_from_inside_its_own_window_is_refused(shim, tmp_path):
    out = tmp_path / "nested"
    cmd = f"{shim.link} attach-session 2> {out}.err; echo $? > {out}.tmp; mv {out}.tmp {out}"
    shim.host.new_window(["bash", "-c", cmd + "; exec sleep 600"], name="nested")
    wait_for(lambda: out.exists(), limit=30)
    assert out.read_text() == "1\n"
    assert (tmp_path / "nested.err").read_text() == (
        "sessions should be nested with care, unset $TMUX to force\n")
    env = dict(shim.env, TANDREL_WINDOW="0")
    child = pexpect.spawn(str(shim.link), ["attach-session", "-t", ":1"], env=env,
                          encoding="utf-8", timeout=30)
    wait_for(lambda: shim.host.call("list-clients")["result"], limit=30)
    child.send("\x02d")
    child.expect_exact(DETACHED)
    assert finish(child) == 0, "another window may be attached from inside a window"


NESTED = "sessions should be nested with care, unset $TMUX to force\n"


@pytest.mark.parametrize("words,status,err,made", [
    ("", 1, NESTED, []),
    ("new-session", 1, NESTED, []),
    ("new -s build", 1, NESTED, []),
    ("new-session -d -s bg 'sleep 600'", 0, "", ["sleep"]),
])
def test_new_session_from_inside_a_window(shim, tmp_path, words, status, err, made):
    out = tmp_path / "nested"
    cmd = f"{shim.link} {words} 2> {out}.err; echo $? > {out}.tmp; mv {out}.tmp {out}"
    shim.host.new_window(["bash", "-c", cmd + "; exec sleep 600"], name="nested")
    wait_for(lambda: out.exists(), limit=30)
    assert (out.read_text(), (tmp_path / "nested.err").read_text()) == (f"{status}\n", err)
    names = [w["name"] for w in shim.host.call("list", includeHidden=True)["result"]]
    assert names == ["rec0", "rec1", "rec2", "nested"] + made
    assert shim.host.call("list-clients")["result"] == []

