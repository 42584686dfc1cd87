"""Two real daemons of one account on 127.0.0.1, the meeting stand-in control plane and a real
coturn: sign-in through the verbs, key sync checked by OpenSSH's ssh, keys-changed, the server
list, a machine link from one daemon to the other through broker, relay and SSH server, the
start order, sign-out, revocation, and two quits at once."""
import json
import socket
import time

import pytest

import account_util as au
from account_util import MAC, USER, WAIT, status, verb
from daemon_util import wait_for


@pytest.fixture
def world():
    w = au.World()
    yield w
    w.close()


@pytest.fixture
def pair(world):
    """Daemons A and B, both signed in to the account."""
    a, b = world.node("a").start(), world.node("b").start()
    a.id, b.id = au.sign_in(a, world.plane), au.sign_in(b, world.plane)
    return a, b


def test_sign_in_publishes_each_key_and_installs_the_others(world, pair):
    a, b = pair
    devices = world.devices()
    for n, other in ((a, b), (b, a)):
        dev = devices[n.id]
        assert dev["capability"] == "agent-host" and dev["sshUsername"] == USER
        kind, blob, comment = dev["sshPublicKey"].split()
        assert comment == "tandrel-agent-host"
        assert status(n)["clientKey"].split()[:2] == [kind, blob]
        assert n.settings()["p2p.published"] == f"{n.id} {USER} {dev['sshPublicKey']}"
        mac_kind, mac_blob = world.keys.line("mac").split()[:2]
        # The other agent host's key may only attach its machine; the Kelm device's key is an
        # account key; this machine's own key is not listed for it.
        other_kind, other_blob = devices[other.id]["sshPublicKey"].split()[:2]
        wait_for(lambda: sorted(n.managed()) == sorted([
            f"{other_kind} {other_blob} tandrel-account:machine:{other.id}",
            f"{mac_kind} {mac_blob} tandrel-account:{MAC['deviceId']}"]),
            what="the key sync", limit=WAIT)
    # OpenSSH logs in to B with the account's Kelm key and reaches B's control API.
    known = world.tmp / "known_hosts"
    r = au.ssh_control_admitted(b, world.keys.make("mac"), known)
    assert r.stdout.startswith(b"HTTP/1.1 200"), r.stdout[:200]
    # A key the account does not list gets nowhere.
    r = au.ssh_control(b, world.keys.make("stranger"), known)
    assert r.returncode == 255 and not r.stdout
    assert "p2p: serving (relay only) as device " + a.id[:8] in a.log_text()


def test_a_new_key_of_the_account_reaches_both_daemons_through_keys_changed(world, pair):
    a, b = pair
    known = world.tmp / "known_hosts"
    old = world.keys.make("mac")
    world.upload_as_mac(world.keys.line("mac2"))
    for n in (a, b):
        wait_for(lambda: "p2p: keys-changed — re-syncing authorized keys" in n.log_text(),
                 what="keys-changed", limit=WAIT)
        kind, blob = world.keys.line("mac2").split()[:2]
        wait_for(lambda: f"{kind} {blob} tandrel-account:{MAC['deviceId']}" in n.managed(),
                 what="the new key", limit=WAIT)
        au.ssh_control_admitted(n, world.keys.make("mac2"), known)
        # The key the device replaced left the account, and so the file.
        assert au.ssh_control(n, old, known).returncode == 255


def test_servers_lists_the_accounts_other_online_devices_that_are_not_agent_hosts(world, pair):
    a, b = pair
    world.plane.meet(devices=[
        {"token": "tok-off", "deviceId": "0b7e3c52-1111-4a2b-9c3d-4e5f60718293", "signalId": "s",
         "name": "offline mac", "capability": "kelm", "online": False},
        {"token": "tok-noname", "deviceId": "a1b2c3d4-2222-4a2b-9c3d-4e5f60718293",
         "signalId": "s2", "capability": "kelm", "online": True}])
    code, out = verb(a, "servers", {"refresh": True})
    assert code == 200
    assert out["servers"] == [
        {"id": MAC["deviceId"], "name": MAC["name"], "capability": "kelm", "online": True,
         "lastSeenAt": "2026-01-01T00:00:00Z", "sshUsername": "macuser", "user": "macuser"},
        {"id": "a1b2c3d4-2222-4a2b-9c3d-4e5f60718293", "name": "a1b2c3d4", "capability": "kelm",
         "online": True, "lastSeenAt": "2026-01-01T00:00:00Z", "user": ""}]
    # Without refresh the kept list is answered.
    assert verb(b, "servers")[1]["servers"][0]["id"] == MAC["deviceId"]


def test_a_machine_link_reaches_the_other_daemon_through_broker_relay_and_ssh(world, pair):
    a, b = pair
    assert verb(a, "attach", {"id": b.id, "name": "pc-b", "user": USER}) == (200, {"ok": True})
    # B is an agent host itself: its control API has no /machines route, so the link reaches
    # B's SSH server with A's machine key and B's answer is the refusal of a native machine.
    att = wait_for(lambda: (lambda s: s if s.get("error") else None)(status(a)["attach"]),
                   what="the link's answer", limit=WAIT)
    assert att["target"] == {"device": {"id": b.id, "name": "pc-b", "user": USER}}
    assert att["linked"] is False
    assert att["error"] == "pc-b didn't accept this machine (is it up to date?)"
    assert "p2p: relay connection attempt from 127.0.0.1:" in b.log_text()
    assert f"p2p: peer {b.id[:8]} path=Relayed via 127.0.0.1:" in a.log_text()
    assert "attach: to pc-b" in a.log_text()

    # Restarted, A starts its services in order: SSH server, account, then the stored link.
    a.stop()
    start = len(a.log_text())
    a.start()
    wait_for(lambda: "attach: to pc-b" in a.log_text()[start:], what="the link resumed", limit=WAIT)
    log = a.log_text()[start:]
    order = [log.index(f"serve: ssh on 127.0.0.1:{a.port}"),
             log.index("p2p: serving (relay only) as device " + a.id[:8]),
             log.index("attach: to pc-b")]
    assert order == sorted(order), log
    assert verb(a, "detach", {}) == (200, {"ok": True})
    assert status(a)["attach"].get("target") is None


def test_sign_out_takes_the_account_and_its_keys_away(world, pair):
    a, b = pair
    wait_for(lambda: len(a.managed()) == 2, what="the key sync", limit=WAIT)
    assert verb(a, "attach", {"id": b.id, "name": "pc-b", "user": USER})[0] == 200
    assert verb(a, "signout") == (200, {"ok": True})
    doc = status(a)
    assert doc["account"]["signedIn"] is False and doc["account"]["serving"] is False
    assert doc["attach"].get("target") is None
    assert a.managed() == []
    assert not (a.data / "device-record.json").exists()
    assert "p2p.published" not in a.settings()
    wait_for(lambda: world.devices()[a.id]["serverMode"] is False, what="server mode off",
             limit=WAIT)
    # B keeps its own sign-in and keys.
    assert status(b)["account"]["signedIn"] is True and len(b.managed()) == 2


def test_revocation_signs_the_daemon_out_and_removes_the_accounts_keys(world, pair):
    a, b = pair
    wait_for(lambda: len(b.managed()) == 2, what="the key sync", limit=WAIT)
    world.plane.admin("POST", "/_standin/revoke", {"deviceId": b.id})
    # The broker erases the record before the account hears of it: the revocation is complete
    # once the status also carries its sentence.
    acct = wait_for(lambda: (lambda x: x if not x["signedIn"] and x.get("lastError") else None)(
        status(b)["account"]), what="the revocation", limit=WAIT)
    assert acct["serving"] is False
    assert acct["lastError"].startswith("This PC was removed from your ")
    assert "p2p: device channel reported revoked" in b.log_text()
    assert b.managed() == []
    assert not (b.data / "device-record.json").exists()
    assert verb(b, "servers")[1] == {"servers": []}
    assert status(a)["account"]["signedIn"] is True


def test_two_quits_at_once_both_answer_and_the_daemon_ends(world):
    n = world.node("q").start()
    # Both requests are in before either is complete, so both meet the daemon still up.
    conns = []
    for _ in range(2):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.settimeout(30)
        c.connect(str(n.sock))
        c.sendall(b"POST /halvorn/quit HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{")
        conns.append(c)
    time.sleep(0.5)
    for c in conns:
        c.sendall(b"}")
    answers = []
    for c in conns:
        raw = b""
        while chunk := c.recv(65536):
            raw += chunk
        c.close()
        head, _, body = raw.partition(b"\r\n\r\n")
        answers.append((int(head.split(b" ")[1]), json.loads(body)))
    assert answers == [(200, {"ok": True})] * 2
    assert n.proc.wait(timeout=30) == 0
    assert not n.sock.exists()


def test_an_enrolment_link_to_another_control_plane_is_refused(world):
    n = world.node("r").start()
    link = f"https://tandrel.example/app/enroll?code=code{'7' * 16}&api=https%3A%2F%2Fevil.example"
    code, out = verb(n, "enroll", {"link": link})
    assert code == 400 and "evil.example" in out["error"]
    acct = status(n)["account"]
    assert acct["signedIn"] is False and acct["lastError"].startswith("Sign-in failed: ")
    assert world.plane.requests() == []
