"""Relayed streams through a real coturn on 127.0.0.1: every byte written before an end of
stream arrives, in order, in both directions and whichever end half-closes first; a leg that
breaks is an error on both sides, with a log line, never a clean end.

coturn ends a relayed TCP connection in both directions on the first FIN it reads (and resets
what it still holds), so our own two ends carry the end of stream in band ("framed" legs); a
plain peer's FIN still ends the connection at the relay, which the listener reports."""
import hashlib
import json
import os
import socket

import pytest

import broker_util as bu
import turn_util
from daemon_util import wait_for

WAIT = 90.0
BULK = 64 << 20
# The whole transfer of one test, sanitizer build included.
TRANSFER = 600.0


@pytest.fixture
def world():
    w = bu.World("relay-streams-")
    yield w
    w.close()


def brokers(w, local):
    """A serving broker joined to `local`, and a dialling broker connected to it."""
    w.servers.append(local)
    s = w.start(["serve", "--ssh-port", str(local.port), "--admit-loopback", "--seconds", "900"],
                w.server_dir)
    assert s.wait_line("serving", limit=WAIT), s.err()
    d = w.start(["dial", bu.SERVER["deviceId"], "--seconds", "60"], w.dialer_dir)
    assert wait_for(lambda: bu.first_line(d) is not None, WAIT, fail=False), (d.err(), s.err())
    assert bu.first_line(d) == "connected relay", (bu.first_line(d), d.err(), s.err())
    return s, d


def relay_and_client(w, local, framed=True):
    """The relay listener alone, joined to `local`, and a client on its relayed address."""
    w.servers.append(local)
    extra = ["--framed"] if framed else []
    r = w.start(["relay", w.urls[0], turn_util.USER, "--ssh-port", str(local.port), "--peer",
                 "127.0.0.1", "--admit-loopback", "--seconds", "900", *extra])
    assert wait_for(lambda: bu.first_line(r) is not None, WAIT, fail=False), r.err()
    cand = json.loads(bu.first_line(r)[len("candidate "):])
    c = w.start(["connect", f"{cand['ip']}:{cand['port']}", *extra])
    assert wait_for(lambda: bu.first_line(c) is not None, WAIT, fail=False), c.err()
    return r, c, cand


@pytest.mark.parametrize("order", ["server-first", "dialer-first"])
def test_64_mib_each_way_through_two_brokers(world, order):
    w = world
    # "server-first": the local server sends all and half-closes at once, while the dialler is
    # still writing; "dialer-first": it answers only after the dialler's end of stream.
    local = bu.StreamServer(BULK, "first" if order == "server-first" else "second")
    s, d = brokers(w, local)
    data = os.urandom(BULK)
    bu.feed(d, data)
    assert d.proc.wait(timeout=TRANSFER) == 0, (d.err()[-2000:], s.err()[-2000:])
    assert local.ended.wait(WAIT) and local.error is None, local.error
    assert local.received == BULK
    assert local.got.hexdigest() == hashlib.sha256(data).hexdigest()
    back = bu.stream_bytes(d)
    assert len(back) == BULK
    assert hashlib.sha256(back).hexdigest() == local.sent.hexdigest()
    assert "broken" not in s.err() + d.err(), (s.err(), d.err())


def test_echo_behind_the_listener_answers_a_client_that_half_closes(world):
    w = world
    echo = bu.EchoServer()
    r, c, _ = relay_and_client(w, echo)
    # Far more than coturn and the socket buffers hold, and the end of stream right after the
    # last write: every byte must still come back before the client's stream ends.
    data = os.urandom(16 << 20)
    bu.feed(c, data)
    assert c.proc.wait(timeout=TRANSFER) == 0, (c.err(), r.err())
    back = bu.stream_bytes(c)
    assert len(back) == len(data)
    assert hashlib.sha256(back).digest() == hashlib.sha256(data).digest()
    assert "broken" not in r.err()


def test_a_plain_peer_whose_fin_ends_the_relayed_connection_is_reported(world):
    w = world
    echo = bu.EchoServer()
    r, _, cand = relay_and_client(w, echo, framed=False)
    # A peer that speaks no framing: its FIN makes coturn end the relayed connection, so what
    # was still in flight is lost; the listener says so instead of ending quietly.
    with socket.create_connection((cand["ip"], cand["port"]), timeout=30) as s:
        # Its echo shows the leg bound and joined; a FIN before then would end the attempt at
        # coturn, and the bind would fail instead.
        s.sendall(b"x")
        assert s.recv(1) == b"x"
        s.sendall(os.urandom(1 << 20))
        s.shutdown(socket.SHUT_WR)
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
    assert r.wait_err("p2p: relayed leg ", WAIT), r.err()
    line = next(l for l in r.err().splitlines() if "p2p: relayed leg " in l)
    assert f"to local :{echo.port} broken after " in line and " bytes in, " in line, line


@pytest.mark.parametrize("kill", ["coturn", "local-server"])
def test_a_leg_killed_mid_transfer_is_an_error_on_both_sides(world, kill):
    w = world
    local = bu.StreamServer(0, "second", reset_after=(8 << 20) if kill == "local-server" else None)
    s, d = brokers(w, local)
    data = os.urandom(BULK)
    bu.feed(d, data)
    if kill == "coturn":
        assert wait_for(lambda: local.received >= 8 << 20, WAIT, fail=False), d.err()
        w.coturn.proc.kill()
    assert d.proc.wait(timeout=TRANSFER) == 1, (d.err()[-2000:], s.err()[-3000:])
    # The dialler's stream failed with an error, and both sides logged the broken leg.
    assert "error: relayed leg to dev-serv" in d.err(), d.err()[-2000:]
    assert d.err().count("p2p: relayed leg to dev-serv") == 1, d.err()[-2000:]
    assert s.wait_err("p2p: relayed leg ", WAIT), s.err()[-2000:]
    line = next(l for l in s.err().splitlines() if "p2p: relayed leg " in l)
    assert " broken after " in line, line
    assert len(bu.stream_bytes(d)) == 0
