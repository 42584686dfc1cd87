"""The embedded SSH server as serve runs it: keys through /remote/keys, the control verb,
delegation-mcp parking with the daemon's hub, the window menu over `ssh -tt`, a port in use."""
import json
import os
import socket
import subprocess
import threading

import pexpect
import pytest

from conftest import BIN
from daemon_util import Daemon, exchange, get, serving, wait_for
from delegation_util import like_a_server, mcp, relayed_result, shim_env
from paneswire import Conn
from sshserver_util import CONTROL, DaemonSSH, Keys

HEALTH = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"


def post(sock, path, body, method="POST"):
    data = json.dumps(body).encode()
    raw = exchange(sock, f"{method} {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(data)}"
                         f"\r\n\r\n".encode() + data)
    head, _, rest = raw.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), json.loads(rest)


@pytest.fixture
def daemon():
    yield from serving(Daemon())


@pytest.fixture
def ssh(daemon, tmp_path):
    port = daemon.env["TANDREL_HALVORN_SSH_PORT"]
    wait_for(lambda: f"serve: ssh on 127.0.0.1:{port}" in daemon.log.read_text(),
             what="the SSH server")
    return DaemonSSH(daemon, Keys(tmp_path / "keys"))


def test_keys_added_through_the_route_reach_the_control_api_at_once(daemon, ssh):
    key = ssh.keys.make("me")
    assert ssh.run(key, CONTROL, HEALTH).returncode == 255  # not yet listed
    assert post(daemon.sock, "/remote/keys", {"key": ssh.keys.line("me")}) == (200, {"ok": True})
    out = ssh.run(key, CONTROL, HEALTH)
    assert out.returncode == 0, out.stderr
    head, _, body = out.stdout.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200")
    assert json.loads(body) == get(daemon.sock, "/health")[1]
    status, _ = post(daemon.sock, "/remote/keys/1", {}, method="DELETE")
    assert status == 200
    assert ssh.run(key, CONTROL, HEALTH).returncode == 255


def test_delegation_mcp_takes_a_shim_stream_from_the_daemon_hub(daemon, ssh):
    key = ssh.keys.make("kelm")
    post(daemon.sock, "/remote/keys", {"key": ssh.keys.line("kelm")})
    relay = subprocess.Popen(ssh.args(key) + ["tandrel-fatclient/1 delegation-mcp"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for(lambda: "delegation: a Tandrel Kelm relay is parked" in daemon.log.read_text(),
                 what="the parked relay")
        shim = subprocess.Popen([BIN, "__mcp-delegation"], env=shim_env(daemon.data, window=2),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        shim.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":'
                         b'{"name":"list_peers"}}\n')
        shim.stdin.flush()
        assert relay.stdout.readline() == b"tandrel-hello w2\n"
        assert json.loads(relay.stdout.readline())["params"]["name"] == "list_peers"
        relay.stdin.write(b'{"jsonrpc":"2.0","id":1,"result":{"content":[]}}\n')
        relay.stdin.flush()
        assert shim.stdout.readline() == b'{"jsonrpc":"2.0","id":1,"result":{"content":[]}}\n'
        shim.stdin.close()
        relay.stdin.close()
        assert shim.wait(timeout=20) == 0
        assert relay.wait(timeout=20) == 0
    finally:
        for p in (relay,):
            if p.poll() is None:
                p.kill()


def test_the_sdk_client_reaches_the_far_side_through_a_delegation_mcp_channel(daemon, ssh):
    key = ssh.keys.make("kelm")
    post(daemon.sock, "/remote/keys", {"key": ssh.keys.line("kelm")})
    relay = subprocess.Popen(ssh.args(key) + ["tandrel-fatclient/1 delegation-mcp"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    seen = []
    answer = like_a_server(lambda msg: relayed_result(msg, "from the far side"))

    def far_side():
        # Tandrel Kelm's end: an MCP server that answers every request itself.
        for raw in relay.stdout:
            seen.append(raw)
            if raw.startswith(b"tandrel-hello "):
                continue
            msg = json.loads(raw)
            if "id" in msg and "method" in msg:
                relay.stdin.write((json.dumps(answer(msg)) + "\n").encode())
                relay.stdin.flush()

    threading.Thread(target=far_side, daemon=True).start()
    try:
        wait_for(lambda: "delegation: a Tandrel Kelm relay is parked" in daemon.log.read_text(),
                 what="the parked relay")
        rc, lines, err = mcp(daemon.data, "call", "list_peers", "{}", window=5)
        assert rc == 0, err
        assert lines[0]["server"] == {"name": "far-side", "version": "0"}
        call = next(x for x in lines if "result" in x)
        assert call["result"] == {"content": [{"type": "text", "text": "from the far side"}]}
        assert seen[0] == b"tandrel-hello w5\n"
    finally:
        relay.kill()
        relay.wait()


def window_size(daemon):
    c = Conn(str(daemon.data / "panes.sock"))
    try:
        w = c.call("get", index=0)["result"]
    finally:
        c.close()
    return w["width"], w["height"]


def test_the_window_menu_attaches_types_resizes_detaches_and_sees_an_exit(daemon, ssh):
    key = ssh.keys.make("term")
    post(daemon.sock, "/remote/keys", {"key": ssh.keys.line("term")})
    c = Conn(str(daemon.data / "panes.sock"))
    try:
        r = c.call("new-window", newWindow={
            "argv": ["bash", "--norc", "--noprofile"], "name": "menu-test",
            "env": ["PS1=$ ", "TERM=xterm", "PATH=" + os.environ["PATH"]]})
        assert r["ok"], r
    finally:
        c.close()
    child = pexpect.spawn(ssh.args(key, extra=("-tt",))[0], ssh.args(key, extra=("-tt",))[1:],
                          dimensions=(30, 100), encoding="utf-8", codec_errors="replace",
                          timeout=20)
    try:
        child.expect("menu-test")
        child.expect("Ctrl-B d detaches")
        child.send("\r")
        child.send("echo typed-$((40+2))\r")
        child.expect("typed-42")
        child.setwinsize(40, 120)
        wait_for(lambda: window_size(daemon) == (120, 40), what="the resize")
        child.send("\x02d")
        child.expect("Detached.")
        child.send("\r")
        child.send("exit 3\r")
        child.expect(r"Window 0 exited \(3\)\.")
        child.send("q")
        child.expect(pexpect.EOF)
        child.close()
        assert child.exitstatus == 0
    finally:
        if child.isalive():
            child.terminate(force=True)


def test_a_port_in_use_is_logged_and_the_daemon_carries_on(tmp_path):
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    d = Daemon()
    d.env["TANDREL_HALVORN_SSH_PORT"] = str(taken.getsockname()[1])
    try:
        d.start()
        wait_for(lambda: "serve: ssh: " in d.log.read_text(), what="the SSH failure line")
        assert "serve: ssh on" not in d.log.read_text()
        assert get(d.sock, "/health")[0] == 200
        assert (d.data / "delegation.sock").exists()
    finally:
        d.close()
        taken.close()
