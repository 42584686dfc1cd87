"""Hostile and broken clients on control.sock: the daemon answers /health throughout."""
import socket
import threading

import pytest

from daemon_util import Daemon, exchange, get

HEALTH_REQUEST = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
MIB = 1024 * 1024


@pytest.fixture(scope="module")
def daemon():
    d = Daemon().start()
    yield d
    try:
        assert d.proc.poll() is None, "the daemon died"
        assert d.stop()[0] == 0
    finally:
        d.close()


def healthy(d):
    assert d.proc.poll() is None
    assert get(d.sock, "/health")[0] == 200


@pytest.mark.parametrize("name,data,reply", [
    ("oversized_head", b"GET /health HTTP/1.1\r\nX-Pad: " + b"a" * MIB + b"\r\n\r\n", b""),
    ("head_of_exactly_1mib",
     b"GET /health HTTP/1.1\r\nX: " + b"a" * (MIB - 29) + b"\r\n\r\n", b"HTTP/1.1 200 OK\r\n"),
    ("bad_content_length", b"GET /health HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
     b"HTTP/1.1 200 OK\r\n"),
    ("negative_content_length", b"GET /health HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
     b"HTTP/1.1 200 OK\r\n"),
    ("body_cut_short", b"POST /agent-sessions/start HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"to",
     b"HTTP/1.1 400 Bad Request\r\n"),
    ("request_line_of_one_word", b"HELLO\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
    ("binary_noise", bytes(range(256)) * 4 + b"\n\n", b"HTTP/1.1 404 Not Found\r\n"),
    ("head_never_ends", b"GET /health HTTP/1.1\r\nHost: x\r\n", b""),
    ("nothing", b"", b""),
], ids=lambda v: v if isinstance(v, str) else "")
def test_bad_requests(daemon, name, data, reply):
    got = exchange(daemon.sock, data, half_close=True)
    if reply:
        assert got.startswith(reply), (name, got[:200])
    else:
        assert got == b"", name
    healthy(daemon)


def test_oversized_body_is_cut_at_16_mib(daemon):
    # 17 MiB announced and sent: 16 MiB are the body, the rest is never read.
    body = b"x" * (17 * MIB)
    got = exchange(daemon.sock, b"POST /nowhere HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body)
                   + body)
    assert got.startswith(b"HTTP/1.1 404 Not Found\r\n")
    healthy(daemon)


def test_silent_and_stalled_clients_do_not_block_others(daemon):
    held = []
    try:
        for data in (b"", b"GET /health HTTP/1.1\r\n", b"POST /x HTTP/1.1\r\nContent-Length: 50\r\n\r\nab"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(str(daemon.sock))
            s.sendall(data)
            held.append(s)
        for _ in range(5):
            healthy(daemon)
    finally:
        for s in held:
            s.close()
    healthy(daemon)


def test_200_connections_at_once(daemon):
    conns = []
    for _ in range(200):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(30)
        s.connect(str(daemon.sock))
        conns.append(s)
    results = [None] * len(conns)

    def one(i):
        s = conns[i]
        s.sendall(HEALTH_REQUEST)
        out = b""
        while chunk := s.recv(65536):
            out += chunk
        results[i] = out

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(conns))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for s in conns:
        s.close()
    assert all(r is not None and r.startswith(b"HTTP/1.1 200 OK\r\n") for r in results)
    healthy(daemon)
