"""The interactive exec route from the caller's side: the request on control.sock, the head the
bridge writes, then frames both ways."""
import json
import socket
import struct

from daemon_util import Daemon


class Bridge:
    """One interactive exec request and the frame stream that follows it."""

    def __init__(self, daemon: Daemon, body, extra=b"", timeout=30):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(timeout)
        self.s.connect(str(daemon.sock))
        data = json.dumps(body).encode()
        self.s.sendall(b"POST /vms/1/exec HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                       % len(data) + data + extra)
        self.buf = b""
        self.head = self._head()

    def _fill(self):
        try:
            chunk = self.s.recv(1 << 20)
        except ConnectionResetError:
            chunk = b""
        self.buf += chunk
        return bool(chunk)

    def _head(self):
        while b"\r\n\r\n" not in self.buf and self._fill():
            pass
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        return head + b"\r\n\r\n"

    def rest(self):
        while self._fill():
            pass
        out, self.buf = self.buf, b""
        return out

    def frame(self):
        """(type, payload), or None at the end of the stream."""
        while len(self.buf) < 5:
            if not self._fill():
                return None
        kind, length = struct.unpack(">BI", self.buf[:5])
        while len(self.buf) < 5 + length:
            if not self._fill():
                return None
        payload, self.buf = self.buf[5:5 + length], self.buf[5 + length:]
        return kind, payload

    def output_until(self, want: bytes):
        """Output up to the first frame holding `want`; the frames seen, the exit frame included
        when the stream got that far."""
        out, frames = b"", []
        while want not in out:
            f = self.frame()
            if f is None:
                break
            frames.append(f)
            if f[0] != 0:
                break
            out += f[1]
        return out, frames

    def send(self, kind, payload=b""):
        self.s.sendall(struct.pack(">BI", kind, len(payload)) + payload)

    def resize(self, cols, rows):
        self.send(1, struct.pack(">HH", cols, rows))

    def close_write(self):
        self.s.shutdown(socket.SHUT_WR)

    def close(self):
        self.s.close()


def exit_frame(code):
    return 2, struct.pack(">i", code)


def failure(bridge):
    """The failure reply's status line, whether its length is right, and its parsed body."""
    body = bridge.rest()
    lines = bridge.head.split(b"\r\n")
    length = [l for l in lines if l.startswith(b"Content-Length: ")]
    ok_length = bool(length) and int(length[0].split(b": ")[1]) == len(body)
    return lines[0], ok_length, json.loads(body)
