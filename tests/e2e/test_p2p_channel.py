"""The device channel through channel-probe against the stand-in control plane: connecting,
frames both ways, reconnecting with backoff, broken and oversized messages, refusals and TLS."""
import json

import pytest

from daemon_util import wait_for
from p2p_standin import Probe, StandIn, probe_env

SIGNAL = {"type": "signal", "connectionId": "g1", "seq": 1, "kind": "offer", "from": "mac-dev",
          "payload": {"v": 1, "note": "connect"}}
GRANT = {"type": "connection", "connection": {
    "id": "g2", "expiresAt": "2030-01-01T00:00:00Z",
    "self": {"deviceId": "me", "signalId": "s1", "role": "server"},
    "peer": {"deviceId": "mac-dev", "signalId": "s2", "role": "client"}}}


@pytest.fixture
def server(tmp_path):
    s = StandIn(tmp_path / "standin")
    yield s
    s.stop()


@pytest.fixture
def probes(tmp_path):
    started = []

    def start(server, token="tok-test", ca=True, seconds=60):
        p = Probe(server.base, probe_env(tmp_path / "data", token), ca=server.ca if ca else None,
                  seconds=seconds)
        started.append(p)
        return p

    yield start
    for p in started:
        p.stop()


def push(server, frame):
    server.push(text=json.dumps(frame) if not isinstance(frame, str) else frame)


def test_frames_both_ways_in_order(server, probes):
    p = probes(server)
    assert p.wait_line("state connected"), p.err()
    hello = server.requests()[-1]
    assert hello["path"] == "/v1/device-channel"
    assert hello["headers"]["authorization"] == "Bearer tok-test"

    push(server, SIGNAL)
    push(server, GRANT)
    # Frames with wrong types are dropped or ignored; the channel carries on.
    for bad in ["[1,2]", '{"type":5}', "\xff not json", {"type": "signal", "connectionId": "g1",
                "seq": 2.5, "kind": "offer", "from": "x"}, {"type": "connection", "connection": []},
                {"type": "brand-new"}]:
        push(server, bad)
    push(server, {"type": "error", "error": "peer-offline", "connectionId": "g2"})
    push(server, {"type": "error"})
    push(server, {"type": "signal", "connectionId": "g1", "seq": 3.0, "kind": "candidate",
                  "from": "mac-dev", "payload": [1]})
    want = ["state connected", "signal g1 1 offer mac-dev", "offered g2 mac-dev",
            "error peer-offline g2", "error unknown -", "signal g1 3 candidate mac-dev"]
    assert wait_for(lambda: len(p.out()) >= len(want), 20.0, fail=False), p.out()
    assert p.out() == want

    p.send('send g2 1 answer {"v":1,"candidates":[]}')
    p.send('send g2 2 candidate {"candidate":{"kind":"relay","proto":"tcp","ip":"127.0.0.1",'
           '"port":3478,"prio":256,"ttl":600}}')
    p.send("send g2 3 answer " + json.dumps({"note": "x" * 5000}))
    p.send("send g2 x answer {}")
    assert wait_for(lambda: len(p.out()) >= len(want) + 4, 20.0, fail=False), p.out()
    replies = p.out()[len(want):]
    assert replies[:2] == ["sent", "sent"]
    assert replies[2].startswith("send-error signal frame too large (") and replies[2].endswith(" bytes)")
    assert replies[3].startswith("send-error usage")
    got = wait_for(lambda: server.channel()["receivedCount"] == 2 and server.channel()["received"],
                   20.0, fail=False)
    assert got == ['{"connectionId":"g2","seq":1,"kind":"answer","payload":{"v":1,"candidates":[]}}',
                   '{"connectionId":"g2","seq":2,"kind":"candidate","payload":{"v":1,"candidate":'
                   '{"kind":"relay","proto":"tcp","ip":"127.0.0.1","port":3478,"prio":256,"ttl":600}}}']
    assert len(server.channel()["handshakes"]) == 1


def test_keys_changed_is_coalesced(server, probes):
    p = probes(server)
    assert p.wait_line("state connected"), p.err()
    for _ in range(3):
        push(server, {"type": "keys-changed"})
    assert p.wait_line("keys-changed")
    assert not wait_for(lambda: p.count("keys-changed") > 1, limit=3, fail=False)


def test_refused_handshakes_back_off_growing_then_connect(server, probes):
    server.set_channel(handshakeStatus=500)
    p = probes(server)
    assert wait_for(lambda: len(server.channel()["handshakes"]) >= 4, limit=30, fail=False)
    server.set_channel(handshakeStatus=None)
    t = [h["t"] for h in server.channel()["handshakes"]]
    gaps = [b - a for a, b in zip(t, t[1:])][:3]
    for gap, nominal in zip(gaps, [1, 2, 4]):
        assert 0.75 * nominal <= gap <= 1.25 * nominal + 0.5, gaps
    assert p.wait_line("state connected", limit=30), p.err()
    assert p.count("revoked 500") == 0


@pytest.mark.parametrize("status", [401, 403])
def test_a_refused_handshake_is_reported_once(server, probes, status):
    server.set_channel(handshakeStatus=status)
    p = probes(server)
    assert p.wait_line(f"revoked {status}"), p.err()
    assert not wait_for(lambda: len(server.channel()["handshakes"]) > 1, limit=3, fail=False)
    assert p.out() == [f"revoked {status}"]


def test_an_unknown_token_is_revoked(server, probes):
    p = probes(server, token="not-a-device-token")
    assert p.wait_line("revoked 401"), p.err()


@pytest.mark.parametrize("breakage", [{"midFrameClose": True}, {"oversize": (1 << 20) + 1},
                                      {"drop": True}])
def test_a_broken_socket_is_replaced(server, probes, breakage):
    p = probes(server)
    assert p.wait_line("state connected"), p.err()
    server.push(**breakage)
    assert p.wait_line("state disconnected"), p.out()
    assert p.wait_line("state connected", times=2), p.out()
    assert len(server.channel()["handshakes"]) == 2
    push(server, SIGNAL)
    assert p.wait_line("signal g1 1 offer mac-dev")
    # A short outage is neither logged nor reported.
    assert "back after" not in p.err()
    assert not any(line.startswith("recovered") for line in p.out())


def test_a_long_outage_is_reported(server, probes):
    p = probes(server)
    assert p.wait_line("state connected"), p.err()
    server.set_channel(handshakeStatus=503)
    server.push(drop=True)
    # about 7 s down
    assert wait_for(lambda: len(server.channel()["handshakes"]) >= 4, limit=30, fail=False)
    server.set_channel(handshakeStatus=None)
    assert wait_for(lambda: any(line.startswith("recovered ") for line in p.out()), limit=30,
                    fail=False), p.out()
    seconds = int([line for line in p.out() if line.startswith("recovered ")][0].split()[1])
    assert seconds >= 5
    assert f"p2p: device channel back after {seconds} s down" in p.err()


def test_an_untrusted_certificate_never_connects(server, probes):
    p = probes(server, ca=False)
    assert not p.wait_line("state connected", limit=3)
    assert server.channel()["handshakes"] == []


def test_a_certificate_for_another_name_never_connects(tmp_path, probes):
    other = StandIn(tmp_path / "other", cert_name="elsewhere.example")
    try:
        p = probes(other)
        assert not p.wait_line("state connected", limit=3)
        assert p.out() == []
    finally:
        other.stop()


def test_plain_ws_to_this_machine(tmp_path, probes):
    plain = StandIn(tmp_path / "plain", plain=True)
    try:
        p = probes(plain, ca=False)
        assert p.wait_line("state connected"), p.err()
        assert plain.requests()[-1]["path"] == "/v1/device-channel"
    finally:
        plain.stop()


def test_the_probe_ends_after_its_seconds(server, probes):
    # Long enough to connect on a loaded machine first.
    p = probes(server, seconds=8)
    assert wait_for(lambda: p.proc.poll() is not None, limit=40, fail=False)
    assert p.proc.returncode == 0
    assert p.out()[0] == "state connected"
