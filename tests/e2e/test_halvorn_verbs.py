"""The daemon-level verbs under /halvorn/ through one real daemon without an account: every verb
over curl, the remote services' start order in the log, two quits at once, and ctl quit."""
import json
import re
import socket
import subprocess
import threading
import time

import pytest

from daemon_util import wait_for
from sessions_util import AgentDaemon, curl

DEVICE = "0F8E2A1C-3B4D-4E5F-8A6B-7C8D9E0F1A2B"


def ready(d):
    """Starts the daemon and waits for its verbs: they answer 404 until the remote services run,
    a moment after /health does."""
    d.start()
    wait_for(lambda: curl(d, "GET", "/halvorn/status")[0] == 200, 20, "the verbs never answered")
    return d


def prepared(**settings):
    """A daemon with stand-in claude, update checks off (an empty feed), a saved link target
    that can't be reached (no account), and the test seam that the account logs at start."""
    d = AgentDaemon(agents=("claude",))
    d.data.mkdir(parents=True)
    (d.data / "settings.json").write_text(json.dumps({
        "updateFeed": "",
        "attach.target": {"device": {"id": DEVICE, "name": "Kelm box", "user": "kelm"}},
        **settings}))
    d.env["TANDREL_HALVORN_ADMIT_LOOPBACK"] = "1"
    return d


@pytest.fixture(scope="module")
def daemon():
    d = ready(prepared())
    yield d
    d.close()


def post(daemon, verb, body=None):
    return curl(daemon, "POST", "/halvorn/" + verb, {} if body is None else body)


def test_remote_services_start_in_order_once_the_socket_listens(daemon):
    lines = wait_for(lambda: (l := daemon.log_lines()) and any(x.startswith("attach: to ") for x in l)
                     and l, 20, "the link never resumed")
    port = daemon.env["TANDREL_HALVORN_SSH_PORT"]

    def at(prefix):
        found = [i for i, line in enumerate(lines) if line.startswith(prefix)]
        assert found, (prefix, lines)
        return found[0]

    ssh = at(f"serve: ssh on 127.0.0.1:{port}")
    account = at("serve: TANDREL_HALVORN_ADMIT_LOOPBACK=1: relays admit 127.0.0.1")
    link = at("attach: to Kelm box")
    assert ssh < account < link
    assert not any(line.startswith("serve: delegation: ") for line in lines), lines


def test_status_document(daemon):
    status, doc = curl(daemon, "GET", "/halvorn/status")
    assert status == 200, doc
    assert list(doc) == ["version", "machineName", "user", "account", "attach", "ssh",
                         "clientKey", "panesUp", "agentsRunning", "windows"]
    assert doc["version"] == "1.0.1"
    assert doc["account"]["signedIn"] is False and "deviceId" not in doc["account"]
    assert doc["attach"]["target"] == {"device": {"id": DEVICE, "name": "Kelm box",
                                                  "user": "kelm"}}
    ssh = doc["ssh"]
    assert list(ssh) == ["port", "fingerprint"]
    assert ssh["port"] == int(daemon.env["TANDREL_HALVORN_SSH_PORT"])
    # The same line as OpenSSH prints for the public host key.
    pub = daemon.data / "remote" / "hostkey_ed25519.pub"
    keygen = subprocess.run(["ssh-keygen", "-lf", str(pub)], capture_output=True, text=True,
                            check=True).stdout.strip()
    assert ssh["fingerprint"] == keygen
    assert re.fullmatch(r"ssh-ed25519 [A-Za-z0-9+/]+=* tandrel-agent-host", doc["clientKey"])
    assert doc["panesUp"] is True
    assert isinstance(doc["windows"], int) and isinstance(doc["agentsRunning"], int)


def test_session_verbs_and_windows(daemon):
    status, started = post(daemon, "new-session", {"cwd": "~"})
    assert status == 200, started
    assert started["ok"] is True and len(started["id"]) == 36
    daemon.wait_started(1)
    assert daemon.started()[0]["agent"] == "claude"

    def listed():
        s, reply = post(daemon, "windows")
        assert s == 200, reply
        return [w for w in reply["windows"] if w["index"] == started["window"]]
    entry = wait_for(listed, 20, "the new window never listed")[0]
    assert list(entry)[:4] == ["index", "title", "cwd", "status"]
    assert entry["title"] == "Claude in home" and entry["cwd"] == "/home/ubuntu"

    # The pane host refuses to stop while it has a window, unless forced (the last test).
    status, reply = post(daemon, "panehost-stop")
    assert status == 409 and list(reply) == ["error"], reply


@pytest.mark.parametrize("verb,body,status,reply", [
    ("servers", {}, 200, {"servers": []}),
    ("servers", {"refresh": True}, 200, {"servers": []}),
    ("detach", {"forget": False}, 200, {"ok": True}),
    ("attach", {"name": "mac", "user": "alice"}, 400, {"error": "id required"}),
    ("attach", {"id": "../../etc"}, 400, {"error": "id must be a device id"}),
    ("attach", {"id": DEVICE + "\nx"}, 400, {"error": "id must be a device id"}),
    ("enroll", {"link": "not a link at all"}, 400,
     {"error": "That isn't an enrollment link or code."}),
    ("update-status", {}, 200, {"available": False, "current": "1.0.1", "installing": False}),
    ("update-install", {}, 409, {"error": "no update available"}),
    ("approvals", {"tool": "omp", "level": "auto"}, 400, {"error": "Oh My Pi has no middle mode"}),
    ("agents/signin-state", {"tool": "claude"}, 200, None),
    ("install-state", {}, 200, None),
    ("agents/log", {"tool": "claude"}, 200, None),
    ("nosuch", {}, 404, {"error": "unknown halvorn verb nosuch"}),
    ("agents/signin-state-x", {}, 404, {"error": "unknown halvorn verb agents/signin-state-x"}),
    ("new-session", {"tool": "vim"}, 400, {"error": "unknown agent vim"}),
])
def test_verbs_answer_as_the_table_says(daemon, verb, body, status, reply):
    got_status, got = post(daemon, verb, body)
    assert got_status == status, got
    if reply is not None:
        assert got == reply
    else:
        assert isinstance(got, dict) and "error" not in got


def test_verbs_answer_whatever_the_method_and_body(daemon):
    status, reply = curl(daemon, "GET", "/halvorn/update-status")
    assert status == 200 and reply["current"] == "1.0.1"
    status, reply = curl(daemon, "POST", "/halvorn/machine-name", b"[1, 2]")
    assert status == 200 and list(reply) == ["name"]
    status, reply = curl(daemon, "POST", "/halvorn/machine-name", {"name": "  Lab box  "})
    assert (status, reply) == (200, {"name": "Lab box"})
    assert curl(daemon, "GET", "/halvorn/status")[1]["machineName"] == "Lab box"
    assert post(daemon, "machine-name", {"name": 7}) == (200, {"name": "Lab box"})
    status, reply = post(daemon, "approvals", {"tool": "claude", "level": "full"})
    assert status == 200 and list(reply["approvals"]) == ["claude", "codex", "grok", "kimi", "omp"]
    assert reply["approvals"]["claude"] == "full"


def test_update_check_with_checks_off_records_the_time(daemon):
    status, state = post(daemon, "update-check")
    assert status == 200, state
    assert list(state) == ["available", "current", "installing", "checkedAt"]
    assert state["available"] is False and isinstance(state["checkedAt"], int)
    assert post(daemon, "update-status")[1] == state


def test_signout_without_an_account_forgets_the_link(daemon):
    assert post(daemon, "signout") == (200, {"ok": True})
    settings = json.loads((daemon.data / "settings.json").read_text())
    assert "attach.target" not in settings
    assert "target" not in curl(daemon, "GET", "/halvorn/status")[1]["attach"]


def test_zz_panehost_stop_forced(daemon):
    assert post(daemon, "panehost-stop", {"force": True}) == (200, {"ok": True})
    wait_for(lambda: not (daemon.data / "panes.sock").exists(), 20, "the pane host never left")


def test_two_quits_at_once_both_answer_and_the_daemon_stops():
    d = prepared()
    try:
        ready(d)
        # Both connections are open before either quit is sent, so neither finds the daemon gone.
        socks = []
        for _ in range(2):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(20)
            s.connect(str(d.sock))
            socks.append(s)
        time.sleep(0.2)
        request = b"POST /halvorn/quit HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
        replies = [None, None]

        def quit_on(i):
            socks[i].sendall(request)
            out = b""
            while chunk := socks[i].recv(65536):
                out += chunk
            head, _, body = out.partition(b"\r\n\r\n")
            replies[i] = (int(head.split(b" ")[1]), json.loads(body))
        threads = [threading.Thread(target=quit_on, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in socks:
            s.close()
        assert replies == [(200, {"ok": True})] * 2
        assert d.proc.wait(timeout=20) == 0
        lines = d.log_lines()
        assert sum("serve: quit requested" in line for line in lines) == 1, lines
    finally:
        d.close()


def test_ctl_quit_stops_the_daemon():
    d = prepared()
    try:
        ready(d)
        p = d.run("ctl", "quit")
        assert p.returncode == 0, p.stderr
        assert json.loads(p.stdout) == {"ok": True}
        assert d.proc.wait(timeout=20) == 0
    finally:
        d.close()
