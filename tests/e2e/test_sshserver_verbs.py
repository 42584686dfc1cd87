"""The embedded SSH server through OpenSSH: who gets in, and what each exec verb does."""
import base64
import hashlib
import json
import socket
import subprocess

import pytest

from sshserver_util import (  # server: the fixture of a server per test
    CONTROL, Server, USER, big_body, read_until, reply_body, server)  # noqa: F401

MACHINE_ID = "3f2a9c1e-7b4d-4e8a-9f00-112233445566"


@pytest.fixture
def hub_server():
    s = Server(hub=True)
    yield s
    s.close()


def test_host_key_files_as_keyscan_sees_them_over_restarts_and_replacement(server):
    def scanned():
        out = subprocess.run(["ssh-keyscan", "-t", "ed25519", "-p", str(server.port),
                              "127.0.0.1"], capture_output=True, timeout=30).stdout.decode()
        return out.split()[1:3]

    remote = server.data / "remote"
    pub = (remote / "hostkey_ed25519.pub").read_text()
    assert pub.endswith(" tandrel-kelm-remote") and not pub.endswith("\n")
    assert scanned() == pub.split()[:2]
    assert len((remote / "hostkey_ed25519").read_bytes()) == 32
    assert (remote / "hostkey_ed25519").stat().st_mode & 0o777 == 0o600
    assert (remote / "authorized_keys").read_text() == ""
    assert remote.stat().st_mode & 0o777 == 0o700
    keygen = subprocess.run(["ssh-keygen", "-lf", str(remote / "hostkey_ed25519.pub")],
                            capture_output=True).stdout.decode().strip()
    assert keygen == server.fingerprint

    # A restart on the same port keeps the key; a seed of the wrong size is replaced.
    server.stop()
    server.start()
    assert scanned() == pub.split()[:2]
    server.stop()
    (remote / "hostkey_ed25519").write_bytes(b"x" * 31)
    server.start()
    assert scanned() != pub.split()[:2]
    assert scanned() == (remote / "hostkey_ed25519.pub").read_text().split()[:2]


def test_control_bridge_replies_after_the_end_of_input_and_keeps_large_replies_whole(server):
    key = server.authorize("alice")
    r = server.ssh(key, CONTROL, stdin=b"GET /health HTTP/1.1\r\nwait-eof: 1\r\n\r\nrest")
    assert r.returncode == 0, r.stderr
    head, body = reply_body(r.stdout)
    assert head.startswith("HTTP/1.1 200")
    assert json.loads(body)["request"].endswith("wait-eof: 1\r\n\r\nrest")

    r = server.ssh(key, CONTROL, stdin=b"GET /big HTTP/1.1\r\n\r\n")
    assert r.returncode == 0
    _, body = reply_body(r.stdout)
    assert hashlib.sha256(body).digest() == hashlib.sha256(big_body()).digest()

    # A large request reaches the socket whole too.
    payload = bytes(range(256)) * 8192
    r = server.ssh(key, CONTROL, stdin=b"POST /x HTTP/1.1\r\nwait-eof: 1\r\n\r\n" + payload)
    assert r.returncode == 0
    assert server.control.requests[-1].endswith(payload)


def test_logins_need_a_listed_key_and_the_exact_user_name(server):
    key = server.authorize("alice")
    stranger = server.keys.make("mallory")
    assert server.ssh(key, CONTROL, stdin=b"GET / HTTP/1.1\r\n\r\n").returncode == 0
    for k, user in ((stranger, USER), (key, USER.upper()), (key, "other")):
        r = server.ssh(k, CONTROL, user=user)
        assert r.returncode == 255, (user, r.stderr)
        assert b"Permission denied" in r.stderr
    log = server.log_text()
    assert (f"srv-auth: publickey user={USER} nameMatch=true inSet=true keys=1 \u2192 SUCCESS"
            in log)
    assert (f"srv-auth: publickey user={USER} nameMatch=true inSet=false keys=1 \u2192 FAILURE"
            in log)
    assert (f"srv-auth: publickey user={USER.upper()} nameMatch=false inSet=true keys=1 "
            "\u2192 FAILURE" in log)
    # One line per key and user, not one for the probe and one for the signature.
    assert log.count(f"user={USER} nameMatch=true inSet=true") == 1


def test_key_changes_take_effect_without_a_restart(server):
    key = server.keys.make("bob")
    assert server.ssh(key, CONTROL).returncode == 255
    server.authorize("bob")
    assert server.ssh(key, CONTROL, stdin=b"GET / HTTP/1.1\r\n\r\n").returncode == 0
    assert server.command("remove SHA256:") == "ok"  # one key: the part picks it
    assert server.ssh(key, CONTROL).returncode == 255
    server.authorize("bob")
    server.authorize("carol")
    assert server.command("remove SHA256:") == "error: SHA256: matches 2 keys"
    assert server.command("remove 1") == "ok"
    assert server.ssh(key, CONTROL).returncode == 255
    # Account-managed keys come and go the same way.
    dave = server.keys.make("dave")
    line = server.keys.line("dave", "tandrel-account:dev1")
    assert server.command("managed tandrel-account: " + line) == "ok"
    assert server.ssh(dave, CONTROL, stdin=b"GET / HTTP/1.1\r\n\r\n").returncode == 0
    assert server.command("managed tandrel-account: ") == "ok"
    assert server.ssh(dave, CONTROL).returncode == 255


def machine_link_verb(ident, name):
    return f"tandrel-fatclient/1 machine-link {ident} " + base64.b64encode(name.encode()).decode()


def test_machine_link_verbs_reach_the_control_api_with_the_body_built_by_hand(server):
    key = server.authorize("alice")
    r = server.ssh(key, machine_link_verb(MACHINE_ID, "Büro <PC>"))
    assert r.returncode == 0, r.stderr
    head, body = reply_body(r.stdout)
    assert head.startswith("HTTP/1.1 404")
    assert json.loads(body) == {"error": "Not available on a native machine"}
    want = json.dumps({"id": MACHINE_ID.upper(), "name": "Büro <PC>"},
                      separators=(",", ":"), ensure_ascii=False).encode()
    assert server.control.requests[-1] == (
        b"POST /machines/link HTTP/1.1\r\nContent-Type: application/json\r\n"
        b"Content-Length: " + str(len(want)).encode() + b"\r\n\r\n" + want)

    r = server.ssh(key, f"tandrel-fatclient/1 machine-detach {MACHINE_ID}")
    assert r.returncode == 0
    assert reply_body(r.stdout)[0].startswith("HTTP/1.1 404"), (r.stdout, r.stderr)
    assert server.control.requests[-1].endswith(
        b'\r\n\r\n{"id":"' + MACHINE_ID.upper().encode() + b'"}')


def test_machine_only_key_runs_only_the_machine_link_verbs(server):
    key = server.authorize("peer", "tandrel-account:machine:HOST-7")
    r = server.ssh(key, f"tandrel-fatclient/1 machine-detach {MACHINE_ID}")
    assert r.returncode == 0, r.stderr
    assert server.control.requests[-1].endswith(
        b'{"id":"' + MACHINE_ID.upper().encode() + b'","owner":"device:HOST-7"}')
    count = len(server.control.requests)
    for command in (CONTROL, "tandrel-fatclient/1 delegation-mcp", "anything\nelse"):
        r = server.ssh(key, command)
        assert r.returncode != 0, command
    r = server.ssh(key, None, extra=("-tt",))
    assert r.returncode != 0
    assert len(server.control.requests) == count
    log = server.log_text()
    assert ("srv: refused tandrel-fatclient/1 control \u2014 an agent host's key may only "
            "attach its machine" in log)
    assert "srv: refused anything\\x0aelse \u2014" in log
    assert "srv: refused a shell \u2014" in log


@pytest.mark.parametrize("command,log", [
    ("tandrel-fatclient/1 forward 10.0.0.2 22",
     "[remote] refused forward to 10.0.0.2:22 \u2014 not a guest on the vmnet subnet."),
    ("tandrel-fatclient/1 forward-udp  10.0.0.2:53 ",
     "[remote] refused forward-udp to 10.0.0.2:53 \u2014 not a guest on the vmnet subnet."),
    ("tandrel-fatclient/1 browser-mcp some spec",
     "[remote] refused browser-mcp some spec \u2014 no resolver."),
])
def test_unsupported_verbs_are_declined(server, command, log):
    key = server.authorize("alice")
    r = server.ssh(key, command)
    assert r.returncode == 255
    assert b"exec request failed" in r.stderr
    assert server.wait_log(log)


@pytest.mark.parametrize("command", [
    "tandrel-fatclient/1 control ",
    "tandrel-fatclient/1 forward h 0",
    "tandrel-fatclient/1 forward h 70000",
    "tandrel-fatclient/1 delegation-mcp\n",
    "x" * 100000,
])
def test_anything_else_opens_the_window_menu(server, command):
    key = server.authorize("alice")
    r = server.ssh(key, command)
    assert r.returncode == 1, r.stderr
    assert len(server.control.requests) == 0


def test_delegation_mcp_without_a_hub_is_answered_false(server):
    key = server.authorize("alice")
    r = server.ssh(key, "tandrel-fatclient/1 delegation-mcp")
    assert r.returncode == 255
    assert b"exec request failed" in r.stderr


def test_delegation_mcp_parks_with_the_hub_and_carries_a_shim_stream(hub_server):
    s = hub_server
    key = s.authorize("alice")
    relay = s.popen(key, "tandrel-fatclient/1 delegation-mcp")
    try:
        assert s.wait_log("delegation: a Tandrel Kelm relay is parked")
        shim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        shim.settimeout(10)
        shim.connect(str(s.hub_path))
        shim.sendall(b"tandrel-hello w3\n")
        assert read_until(relay.stdout, b"tandrel-hello w3\n") == b"tandrel-hello w3\n"
        assert s.wait_log("delegation-mcp: stream -> channel")
        relay.stdin.write(b'{"jsonrpc":"2.0","id":1,"result":{}}\n')
        relay.stdin.flush()
        got = b""
        while b"\n" not in got:
            got += shim.recv(4096)
        assert got == b'{"jsonrpc":"2.0","id":1,"result":{}}\n'
        # The shim's end of the stream ends the session with status 0.
        shim.close()
        assert relay.wait(timeout=20) == 0
    finally:
        relay.kill()


def test_non_session_channels_are_rejected(server):
    key = server.authorize("alice")
    r = server.ssh(key, None, extra=("-N", "-o", "ExitOnForwardFailure=yes",
                                     "-W", "127.0.0.1:9"))
    assert r.returncode == 255
    assert b"stdio forwarding failed" in r.stderr
    assert server.ssh(key, CONTROL, stdin=b"GET / HTTP/1.1\r\n\r\n").returncode == 0
