"""The relay client against a real coturn: allocations over TCP and TLS, permissions, refresh,
a data round trip through the relayed address, refusals, and the server-reflexive address."""
import socket

import pytest

from turn_util import (CREDENTIAL, USER, Coturn, probe_env, read_line, run_probe, start_probe,
                       stop_proc)


@pytest.fixture(scope="module")
def coturn():
    server = Coturn()
    yield server
    server.stop()


def endpoint(port, host="127.0.0.1"):
    return f"{host}:{port}"


def lines(result):
    return [l.split() for l in result.stdout.splitlines()]


@pytest.mark.parametrize("tls", [False, True])
def test_allocates_permits_and_refreshes(coturn, tls):
    args = ["allocate"]
    if tls:
        args += [endpoint(coturn.tls_port, "localhost"), USER, "--tls", "--ca", str(coturn.cert)]
    else:
        args += [endpoint(coturn.port), USER]
    r = run_probe(args + ["--permit", "127.0.0.1", "--permit", "10.1.2.3", "--refresh"])
    assert r.returncode == 0, r.stderr
    out = lines(r)
    assert out[0][:2] == ["relayed", "127.0.0.1"] and 0 < int(out[0][2]) < 65536
    assert out[1][:2] == ["mapped", "127.0.0.1"] and 0 < int(out[1][2]) < 65536
    assert out[2] == ["lifetime", "600"]
    assert out[3] == ["permission", "127.0.0.1", "ok"]
    assert out[4] == ["permission", "10.1.2.3", "refused"]  # a denied peer range
    assert out[5][0] == "refresh" and int(out[5][1]) > 0


@pytest.mark.parametrize("tls", [False, True])
def test_relayed_round_trip(coturn, tls):
    args = ["allocate", endpoint(coturn.port), USER]
    if tls:
        args = ["allocate", endpoint(coturn.tls_port, "localhost"), USER, "--tls", "--ca",
                str(coturn.cert)]
    p = start_probe(args + ["--permit", "127.0.0.1", "--echo", "1", "--hold", "30"])
    try:
        relayed = read_line(p, "relayed")
        read_line(p, "ready")
        payload = bytes(range(256)) * 4096  # 1 MiB
        with socket.create_connection((relayed[1], int(relayed[2])), timeout=20) as s:
            local_port = s.getsockname()[1]
            attempt = read_line(p, "attempt")
            assert attempt == ["attempt", "127.0.0.1", str(local_port)]
            read_line(p, "BindDataConnection")
            # coturn ends a relayed connection on the first FIN, so the echo is read by count;
            # and it can stall a direction when both run full, so no more than a window of bytes
            # is unanswered at a time (the raw leg has no flow control of its own).
            window, sent, got = 256 * 1024, 0, bytearray()
            while len(got) < len(payload):
                if sent < len(payload) and sent - len(got) < window:
                    sent += s.send(payload[sent:sent + 65536])
                    continue
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        assert bytes(got) == payload
        leg = read_line(p, "leg")
        assert leg == ["leg", "127.0.0.1", str(local_port), "bytes", str(len(payload))]
        assert p.wait(timeout=20) == 0
    finally:
        stop_proc(p)


def test_wrong_credential_is_refused(coturn):
    r = run_probe(["allocate", endpoint(coturn.port), USER], env=probe_env("not-" + CREDENTIAL))
    assert r.returncode == 1
    assert r.stderr.strip() == "error: turn: allocate refused (401)"
    assert CREDENTIAL not in r.stderr and CREDENTIAL not in r.stdout
    missing = run_probe(["allocate", endpoint(coturn.port), USER], env={})
    assert missing.returncode == 1 and missing.stderr.startswith("error: ")


@pytest.mark.parametrize("case,host,ca,env_ca,ok", [
    ("trusted through --ca", "localhost", True, False, True),
    ("trusted through SSL_CERT_FILE", "localhost", False, True, True),
    ("untrusted certificate", "localhost", False, False, False),
    ("wrong name", "127.0.0.1", True, False, False),
])
def test_tls_verifies_the_relay(coturn, case, host, ca, env_ca, ok):
    args = ["allocate", endpoint(coturn.tls_port, host), USER, "--tls"]
    if ca:
        args += ["--ca", str(coturn.cert)]
    env = probe_env(**({"SSL_CERT_FILE": str(coturn.cert)} if env_ca else {}))
    r = run_probe(args, env=env)
    assert (r.returncode == 0) == ok, (case, r.stderr)
    if not ok:
        assert r.stderr.startswith("error: tls: handshake: certificate verify failed"), r.stderr


def test_public_address_over_tcp(coturn):
    r = run_probe(["public", endpoint(coturn.port)])
    assert r.returncode == 0, r.stderr
    word, ip, port = r.stdout.split()
    assert (word, ip) == ("srflx", "127.0.0.1") and 0 < int(port) < 65536


def test_public_address_over_udp():
    udp_only = Coturn(tcp=False)
    try:
        r = run_probe(["public", endpoint(udp_only.port), "--timeout", "4"])
        assert r.returncode == 0, r.stderr
        word, ip, port = r.stdout.split()
        assert (word, ip) == ("srflx", "127.0.0.1") and 0 < int(port) < 65536
    finally:
        udp_only.stop()
    # Nothing listening at all: "none", exit 1.
    r = run_probe(["public", endpoint(udp_only.port), "--timeout", "2"])
    assert (r.returncode, r.stdout.strip()) == (1, "none")
