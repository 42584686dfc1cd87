"""The attach command in a real terminal (pexpect), against a real pane host."""
import json
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time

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


def test_pane_host_serves_the_terminal_while_attach_is_stopped(host):
    """The pane host took the terminal: it shows the output and reads the keys itself, so they
    go on while the attach process is stopped."""
    host.new_window(["bash", "--norc", "--noprofile"], env=["PS1=$ ", "PATH=" + os.environ["PATH"]])
    child = attach("0")
    child.expect_exact("$ ")
    os.kill(child.pid, signal.SIGSTOP)
    try:
        child.send("echo while-stopped-$((6*7))\r")
        child.expect("while-stopped-42", timeout=10)
    finally:
        os.kill(child.pid, signal.SIGCONT)
    child.send("\x02d")
    child.expect_exact(RESET)
    child.expect_exact(DETACHED)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


def test_terminate_signal_ends_attach_once_the_pane_host_let_go(host):
    """SIGTERM: the pane host gives the terminal back (the terminal closes only once nothing
    holds it) and forgets the client, and attach dies of the signal."""
    host.new_window(["bash", "--norc", "--noprofile"], env=["PS1=$ ", "PATH=" + os.environ["PATH"]])
    child = attach("0")
    child.expect_exact("$ ")
    os.kill(child.pid, signal.SIGTERM)
    child.expect(pexpect.EOF, timeout=10)
    child.close()
    assert child.signalstatus == signal.SIGTERM
    assert host.call("list-clients")["result"] == []


def test_input_and_output_on_different_terminals_are_relayed(host):
    """Only a terminal that is both input and output is handed over; otherwise attach relays."""
    host.new_window(["bash", "--norc", "--noprofile"], env=["PS1=$ ", "PATH=" + os.environ["PATH"]])
    keys_m, keys_s = os.openpty()
    show_m, show_s = os.openpty()
    proc = subprocess.Popen([BIN, "attach", "0"], stdin=keys_s, stdout=show_s, stderr=show_s)
    os.close(keys_s)
    os.close(show_s)
    shown = Shown(show_m)
    try:
        shown.expect(b"$ ")
        os.kill(proc.pid, signal.SIGSTOP)
        os.write(keys_m, b"echo relayed-$((40+2))\r")
        assert not shown.seen(b"relayed-42", timeout=1), "nothing relays while attach is stopped"
        os.kill(proc.pid, signal.SIGCONT)
        shown.expect(b"relayed-42")
        os.write(keys_m, b"\x02d")
        shown.expect(DETACHED.encode())
        assert proc.wait(timeout=15) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(keys_m)
        os.close(show_m)


def test_a_pane_host_that_ignores_the_terminal_gets_the_relay(data_dir):
    """A pane host that does not take the passed terminal (an older one) answers with output
    frames; attach then relays as before, C-b d included."""
    os.makedirs(data_dir, mode=0o700)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(str(data_dir), "panes.sock"))
    server.listen()
    typed = []
    threading.Thread(target=older_host, args=(server, typed), daemon=True).start()
    try:
        child = attach("0")
        child.expect("older-host-repaint")
        child.send("abc")
        child.expect("ABC")
        child.send("\x02d")
        child.expect_exact(RESET)
        child.expect_exact(DETACHED)
        child.expect(pexpect.EOF)
        child.close()
        assert child.exitstatus == 0
        assert b"".join(typed) == b"abc"
    finally:
        server.close()


def older_host(server, typed):
    """Serves hello and attach as a pane host that reads no passed descriptors: its output is the
    repaint and the typed bytes in upper case."""
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=older_conn, args=(conn, typed), daemon=True).start()


def older_conn(conn, typed):
    f = conn.makefile("rb")
    try:
        for line in f:
            op = json.loads(line)["op"]
            if op == "hello":
                conn.sendall(b'{"ok":true,"result":{"version":1,"windows":1,"pid":1}}\n')
                continue
            conn.sendall(b'{"ok":true}\n')
            conn.sendall(frame(b"d", b"older-host-repaint\r\n"))
            while True:
                header = f.read(5)
                if len(header) < 5:
                    return
                kind, length = struct.unpack(">cI", header)
                payload = f.read(length)
                if kind == b"d":
                    typed.append(payload)
                    conn.sendall(frame(b"d", payload.upper()))
    except OSError:
        pass
    finally:
        conn.close()


def frame(kind, payload):
    return struct.pack(">cI", kind, len(payload)) + payload


class Shown:
    """What a terminal's master side has shown so far."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""

    def seen(self, want, timeout=15):
        end = time.monotonic() + timeout
        while want not in self.buf:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return False
            try:
                self.buf += os.read(self.fd, 65536)
            except OSError:
                return False
        return True

    def expect(self, want):
        assert self.seen(want), (want, self.buf)
