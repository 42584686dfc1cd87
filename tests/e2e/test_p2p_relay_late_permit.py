"""The serving broker's relay lets in a dialler address that arrives after the relay stood up, in
a network namespace of its own with addresses on a link and a real coturn there. The dialler is
scripted (channel-probe with the dialler's token) so the test decides which server-reflexive
addresses it reports and when: one before the relay, a second once the relay candidate came."""
import json
import urllib.request

import pytest

import broker_util as bu
import netns_util as netns
import p2p_standin
import turn_util

WAIT = 60.0
# Public by the serving side's admission rule, private to the namespace.
ADMITTED, LATE, STRANGER, RELAY = "11.1.0.1", "11.1.0.2", "11.1.0.3", "11.1.0.10"


@pytest.fixture
def world():
    netns.add_link("d0", [ADMITTED, LATE, STRANGER, RELAY])
    w = bu.World("late-permit-", ip=RELAY)
    w.echo = bu.EchoServer()
    w.servers.append(w.echo)
    yield w
    w.close()


def request_grant(meeting, device_id):
    """What the dialling device's program asks of the control plane first; the grant's id."""
    req = urllib.request.Request(
        f"{meeting.base}/v1/connections", method="POST",
        data=json.dumps({"deviceId": device_id}).encode(),
        headers={"Authorization": "Bearer " + bu.DIALER["token"],
                 "Content-Type": "application/json"})
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(req, timeout=10) as r:
        return json.loads(r.read())["connection"]["id"]


def report_srflx(dialer, grant, seq, ip):
    cand = {"kind": "srflx", "proto": "tcp", "ip": ip, "port": 40000 + seq, "prio": 1}
    before = dialer.count("sent")
    dialer.send(f"send {grant} {seq} candidate " + json.dumps({"v": 1, "candidate": cand}))
    assert dialer.wait_line("sent", times=before + 1, limit=WAIT), dialer.out()


def relay_candidate(meeting, grant):
    """The relay candidate the serving side sent for `grant`, once it has."""
    for text in meeting.channel()["received"]:
        msg = json.loads(text)
        cand = (msg.get("payload") or {}).get("candidate") or {}
        if msg.get("connectionId") == grant and cand.get("kind") == "relay":
            return cand
    return None


def echoes(source_ip, cand, data):
    with turn_util.connect_from(source_ip, cand) as s:
        s.sendall(data)
        got = b""
        while len(got) < len(data):
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    return got


def test_a_late_address_is_let_in_and_a_stranger_is_not(request):
    if not netns.entered():
        netns.run_again_inside(__file__, request.node.name)
        return
    w = request.getfixturevalue("world")
    serve = w.start(["serve", "--ssh-port", str(w.echo.port), "--seconds", "300"], w.server_dir)
    assert serve.wait_line("serving", limit=WAIT), serve.err()
    dialer = p2p_standin.Probe(w.meeting.base, p2p_standin.probe_env(
        f"{w.tmp}/scripted-dialer", token=bu.DIALER["token"]), seconds=300)
    w.procs.append(dialer)
    assert dialer.wait_line("state connected", limit=WAIT), dialer.err()

    grant = request_grant(w.meeting, bu.SERVER["deviceId"])
    assert p2p_standin.wait_for(
        lambda: any(l.startswith(f"signal {grant} ") and " answer " in l for l in dialer.out()),
        WAIT), (dialer.out(), serve.err())
    report_srflx(dialer, grant, 1, ADMITTED)
    cand = p2p_standin.wait_for(lambda: relay_candidate(w.meeting, grant), WAIT)
    assert cand, serve.err()
    assert cand["ip"] == RELAY, cand
    assert f"(lifetime {cand['ttl']}s, permit {ADMITTED})" in serve.err()

    # The second address arrives after the relay stood up, within the serving side's window.
    report_srflx(dialer, grant, 2, LATE)
    assert serve.wait_err(f"p2p: dialer also seen from {LATE} — letting it in", WAIT), serve.err()
    assert serve.wait_err(f"p2p: TURN permission for {LATE} installed", WAIT), serve.err()

    # coturn may refuse, reset or hold the stranger's connection; no byte ever comes back.
    got = b""
    try:
        with turn_util.connect_from(STRANGER, cand) as stranger:
            stranger.sendall(b"let me in")
            stranger.settimeout(3)
            got = stranger.recv(100)
    except OSError:
        pass
    assert got == b""
    assert f"relay connection attempt from {STRANGER}" not in serve.err()

    for source in (LATE, ADMITTED):
        data = f"through the relay from {source}\n".encode()
        assert echoes(source, cand, data) == data, serve.err()
        # The log line comes before the leg is served, but stderr is read by a thread of its own.
        assert serve.wait_err(f"p2p: relay connection attempt from {source}:", WAIT), serve.err()
    assert w.echo.accepted == 2
