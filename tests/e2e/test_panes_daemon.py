"""The daemon and the pane host: serve starts it from its versioned copy, windows outlive the
daemon, and an idle pane host of an older protocol is replaced."""
import fcntl
import json
import os
import signal
import socket
import subprocess
import threading

import pytest

from conftest import BIN
from daemon_util import wait_for
from paneswire import Conn, answers, sock_path


class Daemon:
    def __init__(self, data_dir):
        self.proc = subprocess.Popen([BIN, "serve"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        wait_for(lambda: os.path.exists(os.path.join(str(data_dir), "control.sock")),
                 limit=20, what="the daemon to listen")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def cleanup(data_dir):
    daemons = []
    yield daemons
    for d in daemons:
        d.stop()
    info = answers(data_dir)
    if info and info["pid"] != os.getpid():
        c = Conn(sock_path(data_dir))
        c.call("shutdown", force=True)
        c.close()
        wait_for(lambda: not pid_alive(info["pid"]), what="the pane host to end")


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split()[2] != "Z"


def new_window(data_dir, argv):
    c = Conn(sock_path(data_dir))
    try:
        r = c.call("new-window", newWindow={"argv": argv})
    finally:
        c.close()
    assert r["ok"], r
    return r["result"]


def test_serve_starts_the_pane_host_from_its_versioned_copy(data_dir, cleanup):
    cleanup.append(Daemon(data_dir))
    info = wait_for(lambda: answers(data_dir), what="the pane host")
    assert info["version"] == 1 and info["windows"] == 0
    exe = os.readlink(f"/proc/{info['pid']}/exe")
    assert os.path.dirname(exe) == os.path.join(str(data_dir), "bin")
    name = os.path.basename(exe)
    assert name.startswith("panehost-v1-") and len(name) == len("panehost-v1-") + 8, name
    with open(f"/proc/{info['pid']}/cmdline", "rb") as f:
        assert f.read().split(b"\0")[1] == b"panehost"
    # The running pane host holds its copy, so no cleaner can take it away.
    with open(exe, "rb") as f:
        with pytest.raises(BlockingIOError):
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)


def test_windows_outlive_a_killed_daemon_and_a_new_serve_finds_them(data_dir, cleanup):
    first = Daemon(data_dir)
    cleanup.append(first)
    host = wait_for(lambda: answers(data_dir), what="the pane host")
    w = new_window(data_dir, ["sleep", "600"])
    first.proc.kill()
    first.proc.wait()
    assert pid_alive(host["pid"]) and pid_alive(w["pid"])
    second = Daemon(data_dir)
    cleanup.append(second)
    again = answers(data_dir)
    assert (again["pid"], again["windows"]) == (host["pid"], 1)
    c = Conn(sock_path(data_dir))
    assert c.call("get", index=w["index"])["result"]["pid"] == w["pid"]
    c.close()


class OldHost:
    """A pane host of protocol version 0 that answers hello and obeys shutdown."""

    def __init__(self, data_dir, windows):
        self.path = sock_path(data_dir)
        self.windows = windows
        self.shutdowns = []
        os.makedirs(os.path.dirname(self.path), mode=0o700, exist_ok=True)
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            f = conn.makefile("rwb")
            for line in f:
                req = json.loads(line)
                if req["op"] == "hello":
                    reply = {"ok": True, "result": {"version": 0, "windows": self.windows,
                                                    "pid": os.getpid()}}
                elif req["op"] == "shutdown":
                    self.shutdowns.append(req.get("force", False))
                    if self.windows and not req.get("force"):
                        reply = {"ok": False, "error": f"pane host has {self.windows} windows"}
                    else:
                        f.write(b'{"ok":true}\n')
                        f.flush()
                        conn.close()
                        self.close()
                        return
                else:
                    reply = {"ok": False, "error": "unknown op"}
                f.write((json.dumps(reply) + "\n").encode())
                f.flush()
            conn.close()

    def close(self):
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        self.listener.close()


def test_idle_old_pane_host_is_replaced(data_dir, cleanup):
    old = OldHost(data_dir, windows=0)
    cleanup.append(Daemon(data_dir))
    info = wait_for(lambda: (answers(data_dir) or {}).get("version") == 1 and answers(data_dir),
                    limit=20, what="the replacement")
    assert old.shutdowns == [False], "the idle host is stopped without force"
    assert info["pid"] != os.getpid()


def test_old_pane_host_with_windows_is_left_alone(data_dir, cleanup):
    old = OldHost(data_dir, windows=2)
    cleanup.append(Daemon(data_dir))
    wait_for(lambda: answers(data_dir), what="the old host to be asked")
    # The watcher looks again only after 60 s; the first look must already leave it alone.
    with pytest.raises(AssertionError):
        wait_for(lambda: old.shutdowns, limit=3, what="a shutdown")
    assert answers(data_dir)["version"] == 0
    old.close()
