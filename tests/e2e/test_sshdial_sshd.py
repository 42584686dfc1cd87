"""The SSH client against OpenSSH's sshd: pinning, a changed host key, strict mode, an unknown
client key, standard error kept apart, half-close, and a listener that never speaks."""
import hashlib
import socket
import threading
import time

import pytest

from sshd_util import Sshd, client_key, keygen, probe, USER

TOKEN = "tandrel-peer-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"


@pytest.fixture
def data(tmp_path):
    d = tmp_path / "data"
    d.mkdir(mode=0o700)
    return d


@pytest.fixture
def sshd(tmp_path, data):
    line, _ = client_key(data)
    server = Sshd(tmp_path / "sshd", [line])
    yield server
    server.stop()


def run_exec(server_addr, data, command, *flags, input=b"", token=TOKEN):
    return probe(["exec", server_addr, USER, token, *flags, "--", *command], data, input=input)


def test_key_is_made_once_and_printed_with_its_fingerprint(data):
    line, fp = client_key(data)
    assert line.startswith("ssh-ed25519 ") and line.endswith(" tandrel-agent-host")
    assert fp.startswith("SHA256:") and len(fp) == 7 + 43
    assert client_key(data) == (line, fp)
    seed = (data / "client_ed25519")
    assert len(seed.read_bytes()) == 32
    assert seed.stat().st_mode & 0o777 == 0o600
    assert seed.read_bytes().hex() not in line


def test_first_login_pins_the_host_key_and_a_changed_key_is_refused(tmp_path, data, sshd):
    out = run_exec(sshd.addr, data, ["echo", "hi"])
    assert out.returncode == 0, out.stderr
    assert out.stdout == b"hi\n"
    pins = (data / "known_hosts").read_text()
    assert pins == f"{TOKEN} {sshd.host_pub[0]} {sshd.host_pub[1]}\n"
    assert b"ssh-dial: handshake+auth OK " + f"{USER}@{TOKEN}".encode() in out.stderr

    assert run_exec(sshd.addr, data, ["true"], "--strict").returncode == 0

    port = sshd.port
    sshd.stop()
    keygen(tmp_path / "other_ed25519")
    changed = Sshd(tmp_path / "sshd2", [client_key(data)[0]],
                   host_key=tmp_path / "other_ed25519", port=port)
    try:
        out = run_exec(changed.addr, data, ["echo", "hi"])
        assert out.returncode == 1
        assert out.stdout == b""
        assert out.stderr.decode().endswith(
            "error: ssh: the server's host key changed (or isn't pinned)\n")
        assert (data / "known_hosts").read_text() == pins
        # Another token is pinned beside the first.
        assert run_exec(changed.addr, data, ["true"], token="tandrel-peer-second").returncode == 0
        lines = (data / "known_hosts").read_text().splitlines()
        assert lines[0] == pins.strip() and lines[1].startswith("tandrel-peer-second ")
    finally:
        changed.stop()


def test_strict_without_a_pin_is_refused_and_nothing_is_written(data, sshd):
    out = run_exec(sshd.addr, data, ["true"], "--strict")
    assert out.returncode == 1
    assert b"error: ssh: the server's host key changed (or isn't pinned)" in out.stderr
    assert not (data / "known_hosts").exists()


def test_known_hosts_dash_refuses_every_key(data, sshd):
    out = run_exec(sshd.addr, data, ["true"], "--known-hosts", "-")
    assert out.returncode == 1
    assert b"error: ssh: the server's host key changed (or isn't pinned)" in out.stderr


def test_unknown_client_key_is_not_accepted(tmp_path, data):
    other = tmp_path / "stranger_ed25519"
    server = Sshd(tmp_path / "sshd", [" ".join(keygen(other))])
    try:
        out = run_exec(server.addr, data, ["true"])
        assert out.returncode == 1
        assert out.stderr.decode().endswith("error: ssh: this machine's key was not accepted\n")
    finally:
        server.stop()


def test_standard_error_is_kept_apart_and_half_close_ends_the_input(data, sshd):
    out = run_exec(sshd.addr, data, ["echo out; echo err >&2"])
    assert out.returncode == 0, out.stderr
    assert out.stdout == b"out\n"
    assert b"err" not in out.stderr

    blob = bytes(range(256)) * 8192  # 2 MiB through the channel both ways
    out = run_exec(sshd.addr, data, ["cat"], input=blob)
    assert out.returncode == 0, out.stderr
    assert hashlib.sha256(out.stdout).hexdigest() == hashlib.sha256(blob).hexdigest()

    out = run_exec(sshd.addr, data, ["wc -c"], input=b"12345")
    assert out.stdout.strip() == b"5"


def test_repeat_runs_every_exec_on_one_login(data, sshd):
    out = run_exec(sshd.addr, data, ["true"], "--repeat", "5")
    assert out.returncode == 0, out.stderr
    words = out.stdout.decode().split()
    assert words[0] == "rtt" and int(words[1]) <= int(words[2])
    assert out.stderr.count(b"handshake+auth OK") == 1
    log = (sshd.dir / "sshd.log").read_text()
    assert log.count("Accepted publickey") == 1


def test_listener_that_never_speaks_is_unreachable_after_twenty_seconds(data):
    ln = socket.socket()
    ln.bind(("127.0.0.1", 0))
    ln.listen(1)
    held = []
    threading.Thread(target=lambda: held.append(ln.accept()), daemon=True).start()
    start = time.monotonic()
    out = run_exec(f"127.0.0.1:{ln.getsockname()[1]}", data, ["true"])
    took = time.monotonic() - start
    ln.close()
    assert out.returncode == 1
    assert b"ssh-dial: handshake stalled (no data for 20s) " + TOKEN.encode() + " — closing".encode() in out.stderr
    assert b"error: ssh: unreachable: " in out.stderr
    assert 19.5 <= took < 30
