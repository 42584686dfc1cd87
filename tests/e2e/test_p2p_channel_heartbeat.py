"""The device channel's heartbeat at its real timing: a ping every 25 s that must be answered
within 15 s."""
from daemon_util import wait_for
from p2p_standin import Probe, StandIn, probe_env


def test_an_unanswered_ping_drops_and_redials(tmp_path):
    server = StandIn(tmp_path / "standin")
    p = Probe(server.base, probe_env(tmp_path / "data"), ca=server.ca, seconds=90)
    try:
        assert p.wait_line("state connected"), p.err()
        server.set_channel(answerPings=False)
        assert p.wait_line("state disconnected", limit=60), p.out()
        assert "p2p: device channel ping unanswered for 15 s \u2014 reconnecting" in p.err()
        first = server.channel()
        assert first["pings"] == 1
        assert p.wait_line("state connected", times=2, limit=30), p.out()
        # Answered pings keep the new socket.
        server.set_channel(answerPings=True)
        assert wait_for(lambda: server.channel()["pings"] >= 2, limit=40, fail=False)
        assert len(server.channel()["handshakes"]) == 2
        assert p.count("state disconnected") == 1
    finally:
        p.stop()
        server.stop()
