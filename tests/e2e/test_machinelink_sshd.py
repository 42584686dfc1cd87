"""The machine link against OpenSSH's sshd running a far-side script as the forced command of
the link's key: status, the saved target, the pins, one login for all slots, the control and
delegation-mcp verbs, detach with forget, resume and an unreachable target."""
import base64
import json
import os
import queue
import socket
import subprocess
import threading
import time

import pytest

from sshd_util import PROBE, SOURCE, Sshd, USER, client_key, env_for, free_port

FAR = SOURCE / "tests" / "fixtures" / "machinelink" / "far_side.py"
DEVICE = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
HOST_ID = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"


class Probe:
    """link-probe link, fed lines; its standard output read line by line."""

    def __init__(self, addr, data, name="Kelm box", extra=()):
        self.proc = subprocess.Popen(
            [str(PROBE), "link", addr, DEVICE, name, USER, "--host-id", HOST_ID,
             "--machine-name", "Desk PC", *extra],
            env=env_for(data), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.err = b""
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.decode().rstrip("\n"))

    def _read_err(self):
        for line in self.proc.stderr:
            self.err += line

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def next(self, prefix, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return line
        raise AssertionError(f"no line {prefix!r}; stderr: {self.err.decode()}")

    def status(self):
        self.send("status")
        return json.loads(self.next("status ")[len("status "):])

    def wait_status(self, pred, timeout=20):
        deadline = time.time() + timeout
        while True:
            s = self.status()
            if pred(s):
                return s
            if time.time() > deadline:
                raise AssertionError(f"status never matched: {s}")
            time.sleep(0.1)

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0, self.err.decode()


@pytest.fixture
def far(tmp_path):
    d = tmp_path / "far"
    (d / "verbs").mkdir(parents=True)
    return d


@pytest.fixture
def data(tmp_path):
    d = tmp_path / "data"
    d.mkdir(mode=0o700)
    return d


@pytest.fixture
def sshd(tmp_path, far, data):
    line, _ = client_key(data)
    server = Sshd(tmp_path / "sshd", [f'command="/usr/bin/python3 {FAR} {far}",no-pty {line}'])
    yield server
    server.stop()


def commands(far):
    p = far / "commands"
    return p.read_text().splitlines() if p.exists() else []


def add_verb(far, n, **verb):
    tmp = far / f"v{n}.json.tmp"
    tmp.write_text(json.dumps(verb))
    os.rename(tmp, far / "verbs" / f"v{n}.json")


def wait_file(path, timeout=20):
    deadline = time.time() + timeout
    while not path.exists():
        assert time.time() < deadline, f"{path} never came"
        time.sleep(0.05)
    return path.read_bytes()


def link_cmd():
    return ("tandrel-fatclient/1 machine-link " + HOST_ID + " "
            + base64.b64encode("Desk PC".encode()).decode())


def test_link_parks_three_slots_on_one_login_and_saves_the_target(data, far, sshd):
    p = Probe(sshd.addr, data)
    s = p.wait_status(lambda s: s["linked"])
    assert s == {"target": {"device": {"id": DEVICE, "name": "Kelm box", "user": USER}},
                 "linked": True, "awaitingApproval": False}
    deadline = time.time() + 10
    while len(commands(far)) < 3 and time.time() < deadline:
        time.sleep(0.05)
    assert commands(far) == [link_cmd()] * 3
    settings = json.loads((data / "settings.json").read_text())
    assert settings["attach.target"] == {"device": {"id": DEVICE, "name": "Kelm box",
                                                    "user": USER}}
    pins = (data / "known_hosts").read_text()
    assert pins == f"tandrel-peer-{DEVICE} {sshd.host_pub[0]} {sshd.host_pub[1]}\n"
    p.close()
    log = (sshd.dir / "sshd.log").read_text()
    assert log.count("Accepted publickey") == 1


def test_pending_mark_shows_awaiting_approval(data, far, sshd):
    (far / "mode").write_text("pending")
    p = Probe(sshd.addr, data)
    s = p.wait_status(lambda s: s["linked"])
    assert s["awaitingApproval"] is True
    p.close()


def test_control_verb_reaches_control_sock(tmp_path, data, far, sshd):
    path = str(tmp_path / "ctl.sock")
    srv = socket.socket(socket.AF_UNIX)
    srv.bind(path)
    srv.listen(4)
    seen = []

    def serve():
        c, _ = srv.accept()
        req = b""
        while b"\r\n\r\n" not in req:
            req += c.recv(4096)
        seen.append(req)
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        c.close()

    threading.Thread(target=serve, daemon=True).start()
    p = Probe(sshd.addr, data, extra=("--control", path))
    p.wait_status(lambda s: s["linked"])
    request = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
    add_verb(far, 1, verb="control", send=request, out=str(far / "control.out"))
    reply = wait_file(far / "control.out")
    assert reply.endswith(b"\r\n\r\nok") and reply.startswith(b"HTTP/1.1 200 OK")
    assert seen == [request.encode()]
    # The served slot is replaced by a fresh parked one.
    deadline = time.time() + 10
    while len(commands(far)) < 4 and time.time() < deadline:
        time.sleep(0.05)
    assert len(commands(far)) == 4
    p.close()
    srv.close()


def test_delegation_verb_reaches_the_hub(data, far, sshd):
    p = Probe(sshd.addr, data)
    p.wait_status(lambda s: s["linked"])
    add_verb(far, 1, verb="delegation-mcp", out=str(far / "deleg.out"), until="\n",
             answer='{"jsonrpc":"2.0","id":1,"result":{}}\n')
    time.sleep(1)  # the far side has written its verb and the hub holds the offer
    shim = socket.socket(socket.AF_UNIX)
    shim.connect(str(data / "delegation.sock"))
    shim.sendall(b"tandrel-hello w7\n")
    shim.settimeout(10)
    got = b""
    while not got.endswith(b"\n"):
        chunk = shim.recv(4096)
        if not chunk:
            break
        got += chunk
    assert got == b'{"jsonrpc":"2.0","id":1,"result":{}}\n'
    assert wait_file(far / "deleg.out") == b"tandrel-hello w7\n"
    shim.close()
    p.close()


def test_detach_with_forget_tells_the_server_and_resume_comes_back(data, far, sshd):
    p = Probe(sshd.addr, data)
    p.wait_status(lambda s: s["linked"])
    p.close()  # end of input keeps the saved target
    assert "attach.target" in json.loads((data / "settings.json").read_text())

    r = Probe(sshd.addr, data, name="ignored", extra=("--resume",))
    s = r.wait_status(lambda s: s["linked"])
    assert s["target"]["device"]["name"] == "Kelm box"
    r.send("detach")
    r.next("done")
    s = r.status()
    assert "target" not in s and s["linked"] is False
    r.close()
    assert "attach.target" not in json.loads((data / "settings.json").read_text())
    assert commands(far)[-1] == "tandrel-fatclient/1 machine-detach " + HOST_ID
    assert commands(far).count("tandrel-fatclient/1 machine-detach " + HOST_ID) == 1


def test_refused_and_unreachable_targets_are_reported(data, far, sshd):
    (far / "mode").write_text("refuse")
    p = Probe(sshd.addr, data)
    s = p.wait_status(lambda s: s.get("error"))
    assert s["error"] == "Kelm box: this machine is not in the fleet" and not s["linked"]
    p.close()
    assert b"attach: Kelm box refused: this machine is not in the fleet" in p.err

    dead = f"127.0.0.1:{free_port()}"
    q = Probe(dead, data, name="Gone")
    s = q.wait_status(lambda s: s.get("error"))
    assert s["error"] == "Can't reach Gone"
    assert q.next("close-peer ", timeout=30) == "close-peer " + DEVICE
    q.close()


def test_attach_refuses_an_id_that_is_not_a_device_id(data, sshd):
    p = Probe(sshd.addr, data)
    p.wait_status(lambda s: s["linked"])
    p.send("attach ../bad-id " + USER + " Evil")
    p.next("done")
    s = p.status()
    assert s["target"]["device"]["id"] == DEVICE
    p.close()
    assert b"attach: not a device id: ../bad-id" in p.err
    assert "bad-id" not in (data / "known_hosts").read_text()


@pytest.mark.parametrize("mode, error", [
    ("garbage", None),
    ("endless-verb", None),
    ("404", "Kelm box didn't accept this machine (is it up to date?)"),
])
def test_bad_far_side_input_ends_in_a_clear_state_without_spinning(tmp_path, data, far, sshd,
                                                                    mode, error):
    (far / "mode").write_text(mode)
    before = set(p.name for p in tmp_path.iterdir())
    p = Probe(sshd.addr, data)
    time.sleep(3)
    s = p.status()
    p.close()
    assert not s["linked"]
    if error:
        assert s["error"] == error
    # The slots back off (or wait a second after a dropped channel): a handful of execs in
    # three seconds, not a spin.
    assert 3 <= len(commands(far)) <= 15, len(commands(far))
    assert set(p.name for p in tmp_path.iterdir()) == before
    assert b"\x1b" not in p.err and b"\x00" not in p.err
