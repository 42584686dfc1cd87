"""The relay listener alone (broker-probe relay) against a real coturn on 127.0.0.1: only the
permitted peer address gets a leg, and each leg is spliced to the local server."""
import json
import socket
import subprocess

import pytest

import broker_util as bu
import turn_util
from daemon_util import wait_for

WAIT = 60.0


@pytest.fixture
def relay_world():
    coturn = turn_util.Coturn()
    echo = bu.EchoServer()
    procs = []
    yield coturn, echo, procs
    for p in procs:
        p.stop()
    echo.close()
    coturn.stop()


def start_relay(coturn, echo, procs, *extra):
    url = f"turn:127.0.0.1:{coturn.port}?transport=tcp"
    p = bu.Proc(["relay", url, turn_util.USER, "--ssh-port", str(echo.port), *extra],
                turn_util.probe_env())
    procs.append(p)
    assert wait_for(lambda: any(l.startswith("candidate ") for l in p.out()), WAIT, fail=False), \
        p.err()
    line = next(l for l in p.out() if l.startswith("candidate "))
    return p, json.loads(line[len("candidate "):])


def test_only_the_permitted_address_gets_a_leg(relay_world):
    coturn, echo, procs = relay_world
    p, cand = start_relay(coturn, echo, procs, "--peer", "127.0.0.1", "--admit-loopback",
                          "--permit", "127.0.0.2", "--permit", "127.0.0.1")
    assert cand["kind"] == "relay" and cand["proto"] == "tcp" and cand["ttl"] > 0
    # The probe prints the candidate before it asks for the later permits.
    assert p.wait_err("p2p: TURN relay won't let 127.0.0.2 in (not a public address, or 4 already)",
                      WAIT), p.err()
    assert p.err().count("won't let") == 1  # 127.0.0.1 is installed already: no line

    # coturn may refuse, reset or hold the stranger's connection; no byte ever comes back.
    got = b""
    try:
        with turn_util.connect_from("127.0.0.2", cand) as stranger:
            stranger.sendall(b"let me in")
            stranger.settimeout(3)
            got = stranger.recv(100)
    except OSError:
        pass
    assert got == b""
    assert "relay connection attempt from 127.0.0.2" not in p.err()

    s = turn_util.connect_from("127.0.0.1", cand)
    with s:
        s.sendall(b"ping")
        got = b""
        while len(got) < 4:
            chunk = s.recv(100)
            assert chunk, p.err()
            got += chunk
        assert got == b"ping"
    assert "p2p: relay connection attempt from 127.0.0.1:" in p.err()
    assert echo.accepted == 1


def test_nothing_admissible_contacts_no_relay(relay_world):
    coturn, echo, procs = relay_world
    url = f"turn:127.0.0.1:{coturn.port}?transport=tcp"
    out = subprocess.run([str(bu.PROBE), "relay", url, turn_util.USER, "--ssh-port",
                          str(echo.port), "--peer", "10.0.0.5,203.0.113.9,2001:db8::1"],
                         env=turn_util.probe_env(), capture_output=True, text=True, timeout=60)
    assert out.returncode == 1
    assert "error: no admissible peer address" in out.stderr
    assert ("p2p: no public address to let in (10.0.0.5, 203.0.113.9, 2001:db8::1) — relay "
            "skipped") in out.stderr


class HalfCloser:
    """A local server that greets, ends its sending side at once, and reads what follows."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.heard = b""
        import threading
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        conn, _ = self.sock.accept()
        with conn:
            conn.sendall(b"banner\n")
            conn.shutdown(socket.SHUT_WR)
            while True:
                data = conn.recv(100)
                if not data:
                    return
                self.heard += data

    def close(self):
        self.sock.close()


def test_local_end_of_stream_keeps_the_peer_leg_open(relay_world):
    coturn, _, procs = relay_world
    local = HalfCloser()
    try:
        p, cand = start_relay(coturn, local, procs, "--peer", "127.0.0.1", "--admit-loopback")
        with turn_util.connect_from("127.0.0.1", cand) as s:
            got = b""
            while not got.endswith(b"\n"):
                chunk = s.recv(100)
                assert chunk, p.err()
                got += chunk
            assert got == b"banner\n"
            # The local side has ended its sending; a FIN passed on to the relay would reset the
            # relayed connection and lose what the peer still says.
            s.sendall(b"still talking")
            assert wait_for(lambda: local.heard == b"still talking", WAIT, fail=False), p.err()
    finally:
        local.close()


def echo_once(s, data, err):
    s.sendall(data)
    got = b""
    while len(got) < len(data):
        chunk = s.recv(65536)
        assert chunk, err()
        got += chunk
    assert got == data


def test_idle_allocation_is_reaped_but_never_with_a_leg_open(relay_world):
    coturn, echo, procs = relay_world
    p, cand = start_relay(coturn, echo, procs, "--peer", "127.0.0.1", "--admit-loopback",
                          "--reap-after", "2", "--seconds", "120")
    with turn_util.connect_from("127.0.0.1", cand) as s:
        echo_once(s, b"one", p.err)
        # Held open well past the idle limit: the leg keeps the allocation.
        assert not wait_for(lambda: "reaping" in p.err(), 6.0, fail=False), p.err()
        echo_once(s, b"two", p.err)
    # Idle counts from the end of the last leg.
    assert wait_for(lambda: "stopped" in p.out(), WAIT, fail=False), p.err()
    assert wait_for(
        lambda: "with no legs — reaping allocation" in p.err(), WAIT, fail=False), p.err()
    assert "control connection lost" not in p.err()


@pytest.mark.parametrize("refresh", [True, False])
def test_refresh_keeps_a_short_allocation(refresh):
    lifetime = 12
    coturn = turn_util.Coturn(extra=(f"max-allocate-lifetime={lifetime}",))
    echo = bu.EchoServer()
    procs = []
    try:
        # Without a refresh floor the loop refreshes at half the lifetime; with a floor far
        # beyond it the allocation is left to expire.
        floor = "1" if refresh else "3600"
        p, cand = start_relay(coturn, echo, procs, "--peer", "127.0.0.1", "--admit-loopback",
                              "--refresh-floor", floor, "--seconds", "120")
        assert f"(lifetime {lifetime}s, permit 127.0.0.1)" in p.err()
        expired = wait_for(lambda: "stopped" in p.out(), lifetime * 2.5, fail=False)
        if not refresh:
            assert expired, p.err()
            return
        assert not expired, p.err()
        with turn_util.connect_from("127.0.0.1", cand) as s:
            echo_once(s, b"after two lifetimes", p.err)
        assert "refresh failed" not in p.err()
    finally:
        for pr in procs:
            pr.stop()
        echo.close()
        coturn.stop()
