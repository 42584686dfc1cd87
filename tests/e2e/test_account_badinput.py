"""A signed-in daemon against control-plane replies it must not trust: device ids that are no
device ids, a key list past the limit, members of the wrong type. Each is refused with a log
line or kept out, the installed keys stay as they were, and nothing is written outside the data
folder."""
import json
import os

import pytest

import account_util as au
from account_util import MAC, WAIT, status, verb
from daemon_util import wait_for

GOOD_ID = "3c9a8b7d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
HOSTILE_IDS = ["../../../../tmp/owned", "x\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHostile evil",
               GOOD_ID + " from=\"*\"", ""]


def tree(root):
    """Every path under `root` with its size, the data folder left out."""
    out = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != "data"]
        for f in files:
            p = os.path.join(folder, f)
            out[p] = os.path.getsize(p) if os.path.isfile(p) else -1
    return out


@pytest.fixture
def node(tmp_path):
    w = au.World()
    n = w.node("a").start()
    n.id = au.sign_in(n, w.plane)
    wait_for(lambda: len(n.managed()) == 1, what="the key sync", limit=WAIT)
    yield w, n
    w.close()


def keys_changed(w, n, times):
    """Has the plane push keys-changed (the Kelm device publishes its key again) and waits
    until the daemon has synced `times` times."""
    w.upload_as_mac(w.keys.line("mac"))
    marker = "p2p: keys-changed — re-syncing authorized keys"
    wait_for(lambda: n.log_text().count(marker) >= times, what="the sync", limit=WAIT)


def test_hostile_or_oversized_key_lists_never_reach_authorized_keys(node):
    w, n = node
    installed = n.authorized_keys()
    line = w.keys.line("mac")
    good = w.keys.line("good")
    outside = tree(w.tmp) | tree(n.data.parent)
    keys = [{"id": i, "sshPublicKey": line} for i in HOSTILE_IDS] + \
        [{"id": GOOD_ID, "sshPublicKey": good, "capability": "kelm"}]
    w.plane.reply("GET /v1/devices/ssh-keys", body=json.dumps({"keys": keys}))
    keys_changed(w, n, 1)
    kind, blob = good.split()[:2]
    wait_for(lambda: n.managed() == [f"{kind} {blob} tandrel-account:{GOOD_ID}"],
             what="only the good key", limit=WAIT)
    log = n.log_text()
    assert log.count("p2p: skipped an account key: its device id ") >= len(HOSTILE_IDS)
    assert "\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHostile" not in log
    assert all("Hostile" not in l and "from=" not in l for l in n.authorized_keys())
    settled = n.authorized_keys()

    cases = [
        ("a key list past the limit",
         {"keys": [{"id": GOOD_ID, "sshPublicKey": line}] * 5000},
         "p2p: the account lists 5000 keys, more than 1024: the installed ones stay"),
        ("keys of the wrong type", {"keys": {"id": GOOD_ID}}, None),
        ("members of the wrong type", {"keys": [{"id": 7, "sshPublicKey": ["ssh-ed25519"]}]},
         None),
        ("not JSON", "<html>", None),
    ]
    for i, (name, body, logged) in enumerate(cases):
        w.plane.reply("GET /v1/devices/ssh-keys",
                      body=body if isinstance(body, str) else json.dumps(body))
        keys_changed(w, n, i + 2)
        if logged:
            wait_for(lambda: logged in n.log_text(), what=name, limit=WAIT)
        # A bad reply leaves the keys installed by the last good one.
        assert n.authorized_keys() == settled, name
        assert status(n)["account"]["signedIn"] is True, name
    assert installed != settled
    assert not os.path.exists("/tmp/owned")
    assert tree(w.tmp) | tree(n.data.parent) == outside


def test_hostile_or_mistyped_device_lists_give_no_servers(node):
    w, n = node
    assert [s["id"] for s in verb(n, "servers", {"refresh": True})[1]["servers"]] == \
        [MAC["deviceId"]]
    hostile = [{"id": i, "name": "evil", "online": True, "revoked": False, "self": False}
               for i in HOSTILE_IDS]
    w.plane.reply("GET /v1/devices", body=json.dumps({"devices": hostile}))
    assert verb(n, "servers", {"refresh": True}) == (200, {"servers": []})
    assert n.log_text().count("p2p: skipped an account device: its id ") >= len(HOSTILE_IDS) - 1
    # Wrong types keep the list the last good reply gave.
    w.plane.reply("GET /v1/devices", clear=True)
    verb(n, "servers", {"refresh": True})
    for body in ({"devices": "all"}, {"devices": [{"id": MAC["deviceId"], "online": "yes"}]},
                 {"devices": None}):
        w.plane.reply("GET /v1/devices", body=json.dumps(body))
        code, out = verb(n, "servers", {"refresh": True})
        assert code == 200 and [s["id"] for s in out["servers"]] == [MAC["deviceId"]], body
    # An attach to a hostile id is refused before anything is dialled or stored.
    for bad in HOSTILE_IDS[:3]:
        assert verb(n, "attach", {"id": bad}) == (400, {"error": "id must be a device id"})
    assert "attach.target" not in n.settings()
