"""Two brokers meeting through a real coturn and the meeting stand-in control plane, all on
127.0.0.1: the serving broker answers the grant with a relay, the dialling broker races the
candidates, and the stream reaches a local echo server through the relay's splice."""
import os

import pytest

import broker_util as bu
import turn_util
from daemon_util import wait_for

WAIT = 90.0


@pytest.fixture
def world():
    w = bu.World("broker-e2e-")
    w.echo = bu.EchoServer()
    w.servers.append(w.echo)
    yield w
    w.close()


def serve(w, extra=()):
    s = w.start(["serve", "--ssh-port", str(w.echo.port), "--admit-loopback", "--seconds", "300",
                 *extra], w.server_dir)
    assert s.wait_line("serving", limit=WAIT), s.err()
    return s


def dial(w):
    return w.start(["dial", bu.SERVER["deviceId"], "--seconds", "60"], w.dialer_dir)


def connected(d, s):
    assert wait_for(lambda: any(l.startswith("connected ") for l in d.out()), WAIT, fail=False), \
        (d.err(), s.err())
    return next(l for l in d.out() if l.startswith("connected ")).split()[1]


def test_two_brokers_meet_through_the_relay(world):
    w = world
    s = serve(w)
    d = dial(w)
    assert connected(d, s) == "relay"
    # Bytes sent at once, before the serving side may have bound its data leg, and a larger
    # block after: every byte comes back through the splice, read by count.
    first = b"hello through the relay\n"
    d.write(first)
    assert wait_for(lambda: first in d.output(), WAIT, fail=False), (d.err(), s.err())
    block = os.urandom(256 * 1024)
    d.write(block)
    assert wait_for(lambda: d.output().endswith(block), WAIT, fail=False), len(d.output())
    assert w.echo.accepted == 1
    assert "p2p: relay connection attempt from 127.0.0.1:" in s.err()
    assert "p2p: peer dev-serv path=Relayed via 127.0.0.1:" in d.err()
    # Both sides report to the organisation's control plane: connected over the relay.
    reports = wait_for(lambda: len(w.meeting.state()["reports"]) >= 2, WAIT, fail=False) and \
        w.meeting.state()["reports"]
    by_device = {r["device"]: r["report"] for r in reports}
    assert by_device[bu.SERVER["deviceId"]]["outcome"] == "connected"
    assert by_device[bu.SERVER["deviceId"]]["pathKind"] == "relay"
    assert by_device[bu.DIALER["deviceId"]]["pathKind"] == "relay"


def test_tls_relay_unreachable_falls_back_to_tcp(world):
    w = world
    dead = turn_util.free_port()
    w.set_turn([f"turns:127.0.0.1:{dead}?transport=tcp", *w.urls])
    s = serve(w)
    d = dial(w)
    assert connected(d, s) == "relay"
    assert f"p2p: relay 127.0.0.1:{dead} (TLS) unreachable" in s.err()
    assert f"over TCP 127.0.0.1:{w.coturn.port}" in s.err()


def test_grant_never_answered_fails_with_its_report(world):
    w = world
    w.meeting.meet(silent=True)
    serve(w)
    d = w.start(["dial", bu.SERVER["deviceId"], "--seconds", "8"], w.dialer_dir)
    assert d.proc.wait(timeout=WAIT) == 1
    assert "p2p: no viable path to dev-serv (0 candidates tried)" in d.err()
    reports = w.meeting.state()["reports"]
    assert [r["report"] for r in reports if r["device"] == bu.DIALER["deviceId"]] == \
        [{"outcome": "failed", "failureStage": "signaling"}]


def test_an_address_not_permitted_gets_no_leg(world):
    w = world
    # Without the loopback admission the dialer's only address (127.0.0.1) is not public, so
    # the serving side stands up no relay and the dial fails at the "ice" stage.
    s = w.start(["serve", "--ssh-port", str(w.echo.port), "--seconds", "300"], w.server_dir)
    assert s.wait_line("serving", limit=WAIT), s.err()
    d = w.start(["dial", bu.SERVER["deviceId"], "--seconds", "12"], w.dialer_dir)
    assert d.proc.wait(timeout=WAIT) == 1
    assert "p2p: no public address to let in (127.0.0.1) — relay skipped" in s.err()
    assert w.echo.accepted == 0
    server_reports = [r["report"] for r in w.meeting.state()["reports"]
                      if r["device"] == bu.SERVER["deviceId"]]
    assert server_reports and server_reports[0]["outcome"] == "failed"
    assert server_reports[0]["failureStage"] == "ice"
