"""Enrolment through channel-probe against the stand-in control plane: the exchange, the record
on disk, the errors, and bases that are never contacted."""
import datetime
import json
import stat
import urllib.parse

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from p2p_standin import StandIn, probe_env, run_probe

RECORD_KEYS = ["privateKeyHex", "deviceToken", "deviceTokenExpiresAt", "deviceId", "capability",
               "orgSlug", "orgKind", "apiBase"]
REFERENCE = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)


@pytest.fixture
def server(tmp_path):
    s = StandIn(tmp_path / "standin")
    yield s
    s.stop()


@pytest.fixture
def data(tmp_path):
    return tmp_path / "data"


def link(base, code="CODE-ABCD-1234"):
    return f"tandrel-agent-host://enroll?code={code}&state=s1&api={urllib.parse.quote(base, safe='')}"


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_enrolment_end_to_end_writes_the_record(server, data, tmp_path):
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    r = run_probe(["enroll", "  " + link(server.base) + "  ", "--ca", server.ca],
                  probe_env(data), cwd=cwd)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("enrolled dev-0001-CODE"), r.stdout
    device = r.stdout.split()[1]

    # The record: compact, in field order, private, in a private folder.
    record_path = data / "device-record.json"
    raw = record_path.read_bytes()
    assert b"\n" not in raw and b": " not in raw
    rec = json.loads(raw, object_pairs_hook=list)
    assert [k for k, _ in rec] == RECORD_KEYS
    rec = dict(rec)
    assert stat.S_IMODE(record_path.stat().st_mode) == 0o600
    assert stat.S_IMODE(data.stat().st_mode) == 0o700
    assert rec["deviceId"] == device
    assert rec["apiBase"] == server.base
    assert rec["capability"] == "agent-host"
    assert rec["orgKind"] == "organization"
    expires = datetime.datetime(2031, 5, 6, 7, 8, 9, 500000, tzinfo=datetime.timezone.utc)
    seconds = (expires - REFERENCE).total_seconds()
    assert rec["deviceTokenExpiresAt"] == seconds
    # Plain decimal digits, a point only for the fraction.
    assert f'"deviceTokenExpiresAt":{int(seconds)}.5,'.encode() in raw
    assert not list(cwd.iterdir())
    assert "device-record.json.tmp" not in files_under(data)

    # What the control plane saw: the key behind the stored seed, and no bearer.
    begin, complete = server.requests()
    assert begin["path"] == "/v1/devices/enroll" and complete["path"] == "/v1/devices/enroll"
    body = json.loads(begin["body"])
    assert body == {"code": "CODE-ABCD-1234", "devicePubkey": body["devicePubkey"]}
    seed = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(rec["privateKeyHex"]))
    assert body["devicePubkey"] == seed.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()
    assert list(json.loads(complete["body"])) == ["challengeId", "signature"]
    for req in (begin, complete):
        assert "authorization" not in req["headers"]
        assert req["headers"]["content-type"] == "application/json"
        assert req["headers"]["accept"] == "application/json"
    # The token and key never reach a log line.
    log = (data / "logs" / "tandrel-halvorn.log")
    text = (log.read_text() if log.exists() else "") + r.stderr
    assert rec["deviceToken"] not in text and rec["privateKeyHex"] not in text

    out = run_probe(["record"], probe_env(data))
    assert out.stdout.splitlines() == ["status 0", f"device {device}"]


def test_trust_through_ssl_cert_file(server, data):
    r = run_probe(["enroll", link(server.base)], probe_env(data, SSL_CERT_FILE=server.ca))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("enrolled ")


def test_an_untrusted_certificate_is_refused(server, data):
    r = run_probe(["enroll", link(server.base)], probe_env(data))
    assert r.returncode == 1
    assert r.stderr.startswith("error: control.tandrel.example: "), r.stderr
    assert server.requests() == []
    assert not (data / "device-record.json").exists()


@pytest.mark.parametrize("script, want", [
    ({"status": 410, "body": '{"error":"code_expired"}'}, "control.tandrel.example: HTTP 410 (code_expired)"),
    ({"status": 502, "body": "<html><body>Bad Gateway</body></html>", "contentType": "text/html"},
     "control.tandrel.example: HTTP 502"),
    ({"status": 200, "body": "<!doctype html><p>Sign in to the Wi-Fi</p>", "contentType": "text/html"},
     "control.tandrel.example: unexpected response"),
    ({"status": 200, "body": '{"challengeId":5}'}, "control.tandrel.example: unexpected response"),
    ({"status": 200, "size": 5 * 1024 * 1024}, "control.tandrel.example: unexpected response"),
])
def test_control_plane_failures_keep_the_earlier_record(server, data, tmp_path, script, want):
    first = run_probe(["enroll", link(server.base), "--ca", server.ca], probe_env(data))
    assert first.returncode == 0, first.stderr
    before = (data / "device-record.json").read_bytes()
    listing = files_under(tmp_path)

    server.reply("POST /v1/devices/enroll", **script)
    r = run_probe(["enroll", link(server.base), "--ca", server.ca], probe_env(data))
    assert r.returncode == 1
    assert r.stderr.strip().splitlines()[-1] == "error: " + want
    assert (data / "device-record.json").read_bytes() == before
    assert files_under(tmp_path) == listing


@pytest.mark.parametrize("api, want", [
    ("https://user@127.0.0.1:{port}",
     'refused control-plane base "https://user@127.0.0.1:{port}": it carries user information'),
    ("https://attacker.example", 'refused control-plane base "https://attacker.example/api": not a known control plane'),
    ("http://192.0.2.7:{port}", 'bad control-plane base "http://192.0.2.7:{port}": https is required except for this machine'),
    ("ftp://127.0.0.1:{port}", 'bad control-plane base "ftp://127.0.0.1:{port}": https is required except for this machine'),
])
def test_refused_bases_are_never_contacted(server, data, api, want):
    api = api.format(port=server.port)
    r = run_probe(["enroll", link(api), "--ca", server.ca], probe_env(data))
    assert r.returncode == 1
    assert r.stderr.strip().splitlines()[-1] == "error: " + want.format(port=server.port)
    assert "CODE-ABCD" not in r.stderr
    assert server.requests() == []
    assert not (data / "device-record.json").exists()


@pytest.mark.parametrize("text", ["   ", "short-code", "https://example.com/other?code=x",
                                  "https://x/app/enroll?code=&code=y", "not a link at all!"])
def test_not_a_link(data, text):
    r = run_probe(["enroll", text], probe_env(data))
    assert r.returncode == 1
    assert r.stderr == "error: not an enrolment link or code\n"


@pytest.mark.parametrize("content, status", [
    (None, "status 1"),
    ('{"deviceToken":"t","deviceTokenExpiresAt":"soon"}', "status 2"),
    ("{", "status 2"),
    ('{"deviceId":"d-1","deviceTokenExpiresAt":"2031-05-06T07:08:09Z","later":1}', "status 0"),
])
def test_record_statuses(data, content, status):
    data.mkdir(parents=True)
    if content is not None:
        (data / "device-record.json").write_text(content)
    r = run_probe(["record"], probe_env(data))
    assert r.returncode == 0
    assert r.stdout.splitlines()[0] == status
    if content is not None:
        assert (data / "device-record.json").read_text() == content


def test_usage(data):
    r = run_probe(["enroll"], probe_env(data))
    assert r.returncode == 2
    assert r.stderr.startswith("usage: channel-probe")
