"""The attach command in a real terminal (pexpect), against a real pane host."""
import os

import pexpect
import pytest

from conftest import BIN, run
from daemon_util import wait_for
from paneswire import PaneHost

# The terminal is back in its own modes when the message is written, so its line ends read
# "\r\r\n" there.
DETACHED = "\r\r\n[detached (from session tandrel)]\r\r\n"
EXITED = "\r\r\n[exited]\r\r\n"
RESET = ("\x1b[?1049l\x1b[?2004l\x1b[?1l\x1b>\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l"
         "\x1b[?1004l\x1b[r\x1b[0m\x1b[?25h")


@pytest.fixture
def host(data_dir):
    h = PaneHost(data_dir)
    yield h
    h.stop()


def attach(*args, rows=30, cols=100):
    child = pexpect.spawn(BIN, ["attach", *args], dimensions=(rows, cols), encoding="utf-8",
                          codec_errors="replace", timeout=15, env=dict(os.environ))
    return child


def size(host, index):
    w = host.call("get", index=index)["result"]
    return w["width"], w["height"]


def test_attach_shows_types_resizes_and_detaches(host):
    host.new_window(["bash", "--norc", "--noprofile"], env=["PS1=$ ", "TERM=xterm",
                                                             "PATH=" + os.environ["PATH"]])
    host.call("send-keys", index=0, keys=["echo before-attach", "Enter"])
    wait_for(lambda: "before-attach" in host.capture(0))
    child = attach("0")
    child.expect("before-attach")
    wait_for(lambda: size(host, 0) == (100, 30), what="the window to take the terminal's size")
    child.send("echo typed-$((40+2))\r")
    child.expect("typed-42")
    child.setwinsize(40, 120)
    wait_for(lambda: size(host, 0) == (120, 40), what="the resize")
    child.send("stty size\r")
    child.expect("40 120")
    child.send("\x02\x02")  # C-b C-b types one C-b, which bash ignores
    child.send("\x02d")
    child.expect_exact(RESET)
    child.expect_exact(DETACHED)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert host.call("list-clients")["result"] == []
    assert host.call("get", index=0)["result"]["alive"] is True


def test_passive_client_does_not_size_the_window(host):
    host.new_window(["sleep", "600"], cols=90, rows=20)
    child = attach("0", "--passive", rows=24, cols=70)
    wait_for(lambda: len(host.call("list-clients")["result"]) == 1)
    [c] = host.call("list-clients")["result"]
    assert c["passive"] is True and c["flags"] == "attached,focused,ignore-size,UTF-8"
    child.setwinsize(33, 77)
    wait_for(lambda: host.call("list-clients")["result"][0]["cols"] == 77,
             what="the resize frame of a passive client")
    assert size(host, 0) == (90, 20)
    child.send("\x02d")
    child.expect_exact(DETACHED)
    child.expect(pexpect.EOF)


def test_window_exit_ends_attach_with_exited(host):
    host.new_window(["bash", "--norc", "--noprofile"], env=["PS1=$ ", "PATH=" + os.environ["PATH"]])
    child = attach("0")
    child.expect_exact("$ ")
    child.send("echo last-words; exit 3\r")
    child.expect("last-words")
    child.expect_exact(EXITED)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


def test_attach_failures(host, data_dir):
    host.new_window(["sleep", "600"])
    missing = attach("7")
    missing.expect(pexpect.EOF)
    missing.close()
    assert missing.exitstatus == 1
    assert missing.before == "can't find window: 7\r\n"

    r = run(["attach", "0"], stdin=open(os.devnull))
    assert (r.returncode, r.stderr) == (1, b"open terminal failed: not a terminal\n")
    assert r.stdout == b""


def test_attach_without_a_pane_host(data_dir):
    r = run(["attach", "0"])
    assert r.returncode == 1
    assert r.stderr.startswith(b"no pane host running: "), r.stderr
