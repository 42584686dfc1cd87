"""The delegation hub on delegation.sock: the daemon's own, and the probe's with a short grace,
spoken to by raw peers (socat, sockets) and by fake relays of the far side."""
import json
import socket
import subprocess
import threading
import time

import pytest

from daemon_util import Daemon, exchange, serving, short_data_dir, wait_for
from delegation_util import (
    HELLO_LOCAL,
    NO_RELAY_TEXT,
    FakeRelay,
    ProbeHub,
    log_text,
    relayed_result,
)

HELLO = b"tandrel-hello w1\n"


def rpc(id_text, method, params=None):
    body = f'{{"jsonrpc":"2.0","id":{id_text},"method":"{method}"'
    if params is not None:
        body += ',"params":' + json.dumps(params)
    return (body + "}\n").encode()


@pytest.fixture
def daemon():
    yield from serving(Daemon())


@pytest.fixture
def data():
    return short_data_dir()


@pytest.fixture
def hub(data):
    h = ProbeHub(data, grace=2)
    yield h
    h.close()


def test_daemon_answers_locally_byte_for_byte(daemon):
    sock = daemon.data / "delegation.sock"
    wait_for(sock.exists, what="delegation.sock")
    assert oct(sock.stat().st_mode & 0o777) == "0o600"
    request = (HELLO + rpc("7", "ping") + rpc("1.50", "ping") + rpc('"a<&>"', "nope") +
               b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n' +
               rpc("[1, 2]", "tools/list"))
    out = subprocess.run(["socat", "-t", "5", "-", f"UNIX-CONNECT:{sock}"], input=request,
                         capture_output=True, timeout=30).stdout
    lines = out.split(b"\n")
    assert out.startswith(HELLO_LOCAL)
    assert lines[1] == b'{"jsonrpc":"2.0","id":7,"result":{}}'
    assert lines[2] == b'{"jsonrpc":"2.0","id":1.50,"result":{}}'
    assert lines[3] == (b'{"jsonrpc":"2.0","id":"a<&>","error":{"code":-32601,'
                        b'"message":"Method not found"}}')
    tools = json.loads(lines[4])
    assert tools["id"] == [1, 2]
    assert [t["name"] for t in tools["result"]["tools"]][:3] == [
        "worktree_create", "worktree_status", "worktree_merge"]
    assert len(tools["result"]["tools"]) == 16
    assert lines[5:] == [b""]
    assert f"delegation: listening on {sock}" in log_text(daemon.data)


def test_daemon_restart_replaces_the_socket(daemon):
    sock = daemon.data / "delegation.sock"
    wait_for(sock.exists, what="delegation.sock")
    daemon.stop()
    assert not sock.exists()
    daemon.start()
    wait_for(sock.exists, what="delegation.sock again")
    assert exchange(sock, HELLO + rpc("1", "ping"), half_close=True).startswith(HELLO_LOCAL)


@pytest.mark.parametrize("garbage", [
    b"not json\n", b"null\n", b"[1,2]\n", b'"text"\n', b"{\n", b'{"id":1,}\n', b"\n",
    b'{"id":1,"method":"ping"} trailing\n',
], ids=["text", "null", "array", "string", "open", "comma", "empty", "trailing"])
def test_lines_that_are_no_object_get_no_answer(hub, garbage):
    out = exchange(hub.sock, HELLO + garbage + rpc("2", "ping"), half_close=True)
    assert out == HELLO_LOCAL + b'{"jsonrpc":"2.0","id":2,"result":{}}\n'


def test_split_lines_huge_lines_and_a_client_leaving_mid_line(hub):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(str(hub.sock))
    line = rpc("3", "ping", {"pad": "x" * (3 << 20)})
    with s:
        s.sendall(HELLO + line[:5])
        time.sleep(0.2)
        s.sendall(line[5:] + rpc("4", "ping")[:10])
        time.sleep(0.2)
        s.sendall(rpc("4", "ping")[10:])
        s.shutdown(socket.SHUT_WR)
        out = b""
        while chunk := s.recv(65536):
            out += chunk
    assert out == (HELLO_LOCAL + b'{"jsonrpc":"2.0","id":3,"result":{}}\n' +
                   b'{"jsonrpc":"2.0","id":4,"result":{}}\n')
    leaving = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    leaving.connect(str(hub.sock))
    leaving.sendall(HELLO + b'{"jsonrpc":"2.0","id":5,"met')
    leaving.close()
    out = exchange(hub.sock, HELLO + rpc("6", "ping"), half_close=True)
    assert out.endswith(b'"id":6,"result":{}}\n')


def test_a_hundred_clients_at_once(hub):
    results = {}

    def one(n):
        results[n] = exchange(hub.sock, HELLO + rpc(str(n), "ping"), half_close=True, timeout=30)

    threads = [threading.Thread(target=one, args=(n,)) for n in range(100)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results[n] == HELLO_LOCAL + f'{{"jsonrpc":"2.0","id":{n},"result":{{}}}}\n'.encode()
               for n in range(100))


def test_held_call_is_refused_after_the_grace(hub):
    # The client stays: a client that leaves while its call is held gets no answer at all.
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect(str(hub.sock))
    with s, s.makefile("rb") as f:
        start = time.monotonic()
        s.sendall(HELLO + b'{"jsonrpc":"2.0","method":"tools/call"}\n' +
                  rpc("9", "tools/call", {"name": "wait"}) + rpc("10", "ping"))
        assert f.readline() == HELLO_LOCAL
        reply = json.loads(f.readline())
        assert time.monotonic() - start >= 2
        assert f.readline() == b'{"jsonrpc":"2.0","id":10,"result":{}}\n'
    assert reply == {"jsonrpc": "2.0", "id": 9, "result": {
        "content": [{"type": "text", "text": NO_RELAY_TEXT}], "isError": True}}
    log = log_text(hub.data)
    assert "delegation: a call with no Tandrel Kelm relay — holding it up to 2 s" in log
    assert "delegation: no relay after 2 s — refused" in log


def test_a_park_moves_the_held_call_and_the_next_stream_meets_the_relay(hub, data):
    relay = FakeRelay(data.parent / "relay.sock", relayed_result)
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(str(hub.sock))
        with s:
            s.sendall(HELLO + rpc("1", "tools/call", {"name": "wait"}))
            assert s.recv(len(HELLO_LOCAL)) == HELLO_LOCAL
            wait_for(lambda: "holding it up to" in log_text(data), what="the held call")
            hub.park(relay.path)
            start = time.monotonic()
            assert s.recv(100) == b""  # its end of stream, without an answer
            assert time.monotonic() - start < 1
        assert "delegation: a Tandrel Kelm relay is parked" in log_text(data)
        # The held call learns of the relay at its next look, within 250 ms.
        wait_for(lambda: "delegation: relay back — the call goes to it" in log_text(data),
                 limit=2, what="the relay-back line")
        out = exchange(hub.sock, HELLO + rpc("1", "tools/call", {"name": "wait"}),
                       half_close=True, timeout=10)
        assert json.loads(out)["result"]["content"][0]["text"] == "relayed"
        hub.out.expect("taken")
        assert relay.lines[0] == "tandrel-hello w1"
    finally:
        relay.close()


def test_the_newest_offer_first_and_a_refusal_falls_to_the_older(hub, data):
    older = FakeRelay(data.parent / "older.sock", lambda m: relayed_result(m, "older"))
    try:
        hub.park(older.path)
        hub.park(data.parent / "nobody.sock")  # its taker cannot dial, so it refuses
        out = exchange(hub.sock, HELLO + rpc("1", "ping"), half_close=True, timeout=10)
        assert json.loads(out)["result"]["content"][0]["text"] == "older"
        # Both offers are gone now: the next stream is served locally.
        assert exchange(hub.sock, HELLO + rpc("2", "ping"), half_close=True).startswith(HELLO_LOCAL)
    finally:
        older.close()


def test_a_client_leaving_while_held_ends_the_wait(hub, data):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(str(hub.sock))
    s.sendall(HELLO + rpc("1", "tools/call", {"name": "wait"}))
    wait_for(lambda: "holding it up to" in log_text(data), what="the held call")
    s.shutdown(socket.SHUT_WR)
    # Well past the 2 s grace, for a loaded machine: a hub that missed the leave would answer
    # with the refusal at the grace's end, which the reads below tell from a close.
    s.settimeout(10)
    assert s.recv(100) == HELLO_LOCAL
    assert s.recv(100) == b""  # no answer: the hub stopped waiting and closed
    s.close()
    assert "refused" not in log_text(data)
