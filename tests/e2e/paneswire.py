"""The pane-host protocol spoken from the tests: JSON lines, then frames after an attach."""
import json
import os
import socket
import struct
import subprocess

from conftest import BIN
from daemon_util import wait_for


def sock_path(data_dir):
    return os.path.join(str(data_dir), "panes.sock")


class Conn:
    def __init__(self, path, timeout=10):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(timeout)
        self.s.connect(path)
        self.buf = b""

    def close(self):
        self.s.close()

    def send(self, data):
        self.s.sendall(data)

    def _fill(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def line(self):
        while b"\n" not in self.buf:
            self._fill()
        line, _, self.buf = self.buf.partition(b"\n")
        return json.loads(line)

    def call(self, op, **keys):
        self.send((json.dumps({"op": op, **keys}) + "\n").encode())
        return self.line()

    def exact(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def frame(self):
        kind, length = struct.unpack(">cI", self.exact(5))
        return kind, self.exact(length)

    def send_frame(self, kind, payload):
        self.send(struct.pack(">cI", kind, len(payload)) + payload)


def answers(data_dir):
    """The HelloInfo of the pane host serving the data folder, or None."""
    try:
        c = Conn(sock_path(data_dir), timeout=2)
    except OSError:
        return None
    try:
        r = c.call("hello", version=1)
        return r.get("result") if r.get("ok") else None
    except (OSError, EOFError, ValueError):
        return None
    finally:
        c.close()


class PaneHost:
    """A panehost process of the test's own, in the test's data folder."""

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.proc = subprocess.Popen([BIN, "panehost"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        wait_for(lambda: answers(data_dir) or self.proc.poll() is not None,
                 what="the pane host to answer")
        assert self.proc.poll() is None, self.proc.stderr.read().decode()

    def conn(self):
        return Conn(sock_path(self.data_dir))

    def new_window(self, argv, **req):
        c = self.conn()
        try:
            r = c.call("new-window", newWindow={"argv": argv, **req})
        finally:
            c.close()
        assert r["ok"], r
        return r["result"]

    def call(self, op, **keys):
        c = self.conn()
        try:
            return c.call(op, **keys)
        finally:
            c.close()

    def capture(self, index):
        r = self.call("capture", index=index, capture={})
        assert r["ok"], r
        return r["result"]

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.call("shutdown", force=True)
            except (OSError, EOFError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def last_log_line(data_dir):
    with open(os.path.join(str(data_dir), "logs", "tandrel-halvorn.log")) as f:
        lines = f.read().splitlines()
    return lines[-1] if lines else ""
