"""ctl: usage, refusals, an unreachable daemon, and what it sends and prints, against a
recording stand-in daemon on control.sock."""
import json
import socket
import threading

import pytest

from daemon_util import Daemon


class Recorder:
    """Answers every request on control.sock with a canned reply and keeps what it got."""

    def __init__(self, sock_path, status=200, body=b"{}"):
        self.requests = []
        self.status, self.body = status, body
        self.srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.srv.bind(str(sock_path))
        self.srv.listen(8)
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while True:
            try:
                c, _ = self.srv.accept()
            except OSError:
                return
            with c:
                data = b""
                while b"\r\n\r\n" not in data:
                    data += c.recv(65536)
                head, _, body = data.partition(b"\r\n\r\n")
                length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
                while len(body) < length:
                    body += c.recv(65536)
                self.requests.append((head.decode(), body))
                c.sendall(b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n\r\n" % (self.status, len(self.body))
                          + self.body)

    def close(self):
        # The accept thread ends before the socket is closed: a thread still on its way into
        # accept() would otherwise take the next test's listener, which reuses the descriptor,
        # and answer that test with this one's reply.
        try:
            self.srv.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=10)
        self.srv.close()


@pytest.fixture
def daemon():
    d = Daemon()
    d.data.mkdir(parents=True)
    yield d
    d.close()


def test_usage_lists_the_verbs(daemon):
    p = daemon.run("ctl")
    assert p.returncode == 2
    lines = p.stderr.decode().split("\n")
    assert lines[0] == "usage: tandrel-halvorn ctl <verb> [json]"
    assert lines[1].startswith("verbs: ") and lines[1].endswith(", or a /path")
    verbs = lines[1][len("verbs: "):-len(", or a /path")].split(", ")
    assert sorted(verbs) == sorted([
        "health", "state", "status", "signin", "enroll", "enroll-callback", "signout", "servers",
        "attach", "detach", "machine-name", "agents/install", "install-state", "approvals",
        "windows", "start", "quit"])
    assert lines[2:] == [""]
    assert p.stdout == b""


@pytest.mark.parametrize("args,stderr", [
    (["nosuch"], b'ctl: unknown verb "nosuch"\n'),
    (["GET x"], b'ctl: unknown verb "GET x"\n'),
    (["status", "extra"], b"ctl: the body must be a JSON object\n"),
    (["nosuch", "extra"], b"ctl: the body must be a JSON object\n"),
])
def test_refusals_exit_2_before_any_request(daemon, args, stderr):
    rec = Recorder(daemon.sock)
    try:
        p = daemon.run("ctl", *args)
        assert (p.returncode, p.stderr, p.stdout) == (2, stderr, b"")
        assert rec.requests == []
    finally:
        rec.close()


def test_unreachable_daemon(daemon):
    p = daemon.run("ctl", "health")
    assert p.returncode == 1
    err = p.stderr.decode()
    assert err.startswith("ctl: Tandrel Halvorn isn't running (") and err.endswith(")\n"), err
    assert str(daemon.sock) in err


@pytest.mark.parametrize("args,line,body", [
    (["health"], "GET /health HTTP/1.1", b""),
    (["state"], "GET /state HTTP/1.1", b""),
    (["/state"], "GET /state HTTP/1.1", b""),
    (["sessions/x"], "GET /sessions/x HTTP/1.1", b""),
    (["quit"], "POST /halvorn/quit HTTP/1.1", b"{}"),
    (["DELETE /remote/keys/abc"], "DELETE /remote/keys/abc HTTP/1.1", b""),
    (["machine-name", "Studio", "PC"], "POST /halvorn/machine-name HTTP/1.1",
     b'{"name":"Studio PC"}'),
    (["/grid-layout", '{"cells": [1, 2.50]}'], "POST /grid-layout HTTP/1.1",
     b'{"cells": [1, 2.50]}'),
])
def test_requests_sent(daemon, args, line, body):
    rec = Recorder(daemon.sock)
    try:
        p = daemon.run("ctl", *args)
        assert p.returncode == 0, p.stderr
        head, got = rec.requests[0]
        assert head == (f"{line}\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                        f"Content-Length: {len(body)}\r\nConnection: close")
        assert got == body
    finally:
        rec.close()


@pytest.mark.parametrize("status,reply,stdout,rc", [
    (200, b'{"z":1.50,"a":[],"b":{"c":"\\u003c"}}',
     b'{\n  "z": 1.50,\n  "a": [],\n  "b": {\n    "c": "\\u003c"\n  }\n}\n', 0),
    (200, b"plain text, not JSON", b"plain text, not JSON", 0),
    (200, b"", b"", 0),
    (404, b'{"error":"Not available on a native machine"}',
     b'{\n  "error": "Not available on a native machine"\n}\n', 1),
    (399, b"{}", b"{}\n", 0),
    (400, b"{}", b"{}\n", 1),
])
def test_reply_printing_and_exit_code(daemon, status, reply, stdout, rc):
    rec = Recorder(daemon.sock, status, reply)
    try:
        p = daemon.run("ctl", "state")
        assert (p.returncode, p.stdout, p.stderr) == (rc, stdout, b"")
    finally:
        rec.close()


def test_against_the_real_daemon_unknown_path_exits_1(daemon):
    daemon.start()
    p = daemon.run("ctl", "PUT /state")
    assert p.returncode == 1
    assert json.loads(p.stdout) == {"error": "Not available on a native machine"}
    assert daemon.stop()[0] == 0
