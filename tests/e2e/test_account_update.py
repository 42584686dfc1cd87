"""The update verbs of a real daemon against a local HTTPS feed with a throw-away certificate,
trusted through SSL_CERT_FILE, and installers signed by a throw-away release key given in
TANDREL_HALVORN_RELEASE_KEY: the state before and after a check; installs that are refused (not
signed, or signed for another version than the feed names) end as the update state's error with
nothing started and nothing left; a correctly signed one starts; older or equal versions are
never offered."""
import base64
import hashlib
import json
import os
import pathlib
import subprocess
import tempfile
import time

import pytest

import account_util as au
import p2p_standin
import turn_util
from account_util import verb
from daemon_util import wait_for

FEED_SERVER = p2p_standin.SOURCE / "internal" / "updater" / "testdata" / "feed_server.py"


class Feed:
    """feed_server.py: files under /files/ over HTTPS on 127.0.0.1."""

    def __init__(self, folder):
        self.dir = pathlib.Path(folder)
        self.root = self.dir / "root"
        self.root.mkdir(parents=True)
        self.cert, key = turn_util.make_cert(self.dir, "IP:127.0.0.1")
        self.proc = subprocess.Popen(["/usr/bin/python3", str(FEED_SERVER), str(self.cert),
                                      str(key), str(self.root)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def url(self, name):
        return f"https://127.0.0.1:{self.port}/files/{name}"

    def put(self, name, data):
        (self.root / name).write_bytes(data)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


@pytest.fixture
def feed():
    f = Feed(tempfile.mkdtemp(prefix="feed-"))
    yield f
    f.stop()


class Signer:
    """A throw-away ed25519 release key, used through the openssl command."""

    def __init__(self, folder):
        self.key = pathlib.Path(folder) / "release.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(self.key)],
                       check=True, capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", str(self.key), "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        self.public = base64.b64encode(der[-32:]).decode()

    def sign(self, version, installer):
        """The signature a release carries: over the version and the installer's digest."""
        text = f"tandrel-halvorn-update version={version} " \
               f"sha256={hashlib.sha256(installer).hexdigest()}\n"
        data = self.key.parent / "signed.txt"
        data.write_text(text)
        out = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(self.key),
                              "-in", str(data)], check=True, capture_output=True).stdout
        return base64.b64encode(out).decode()


@pytest.fixture
def signer(tmp_path):
    return Signer(tmp_path)


@pytest.fixture
def node(feed, signer, tmp_path):
    n = au.Node(tmp_path, "u", feed=feed.url("latest.json"), cert=feed.cert)
    n.env["TANDREL_HALVORN_RELEASE_KEY"] = signer.public
    n.start()
    yield n
    n.close()


def offer(feed, version, installer, url=None, signature=None):
    """Publishes `installer` in the feed as `version`, with `signature` when given."""
    feed.put("setup.sh", installer)
    entry = {"version": version, "url": url or feed.url("setup.sh"),
             "sha256": hashlib.sha256(installer).hexdigest()}
    if signature is not None:
        entry["signature"] = signature
    feed.put("latest.json", json.dumps(entry).encode())


def install_ended(node):
    return wait_for(lambda: (lambda s: None if s["installing"] else s)(verb(node, "update-status")[1]),
                    60, "the install's end")


def test_update_check_status_and_an_unsigned_install(node, feed, tmp_path):
    ran = tmp_path / "installer-ran"
    installer = f"#!/bin/sh\ntouch {ran}\n".encode()
    feed.put("setup.sh", installer)
    feed.put("latest.json", json.dumps({
        "version": "9.9.9", "url": feed.url("setup.sh"),
        "sha256": hashlib.sha256(installer).hexdigest()}).encode())

    assert verb(node, "update-status") == (200, {"available": False, "current": "1.0.1",
                                            "installing": False})
    assert verb(node, "update-install") == (409, {"error": "no update available"})
    before = int(time.time())
    code, state = verb(node, "update-check")
    assert code == 200, state
    assert {k: state[k] for k in ("available", "current", "version")} == \
        {"available": True, "current": "1.0.1", "version": "9.9.9"}
    assert state["checkedAt"] >= before and "error" not in state
    assert verb(node, "update-status") == (200, state)
    assert "update: 9.9.9 is available (this is 1.0.1)" in node.log_text()

    assert verb(node, "update-install") == (200, {"ok": True, "version": "9.9.9"})
    done = wait_for(lambda: (lambda s: s if "error" in s else None)(verb(node, "update-status")[1]),
                    60, "the install's end")
    assert done["error"] == "install: the installer is not signed"
    assert done["available"] is True and done["version"] == "9.9.9"
    time.sleep(0.5)
    assert not ran.exists()
    assert os.listdir(node.tmp) == []


def test_an_installer_signed_for_an_older_version_is_refused_and_deleted(node, feed, signer,
                                                                        tmp_path):
    ran = tmp_path / "installer-ran"
    installer = f"#!/bin/sh\ntouch {ran}\n".encode()
    # The download waits at the gate, so the install is seen running.
    offer(feed, "9.9.9", installer, url=feed.url("setup.sh").replace("/files/", "/gated/"),
          signature=signer.sign("1.0.0", installer))
    assert verb(node, "update-check")[1]["available"] is True
    assert verb(node, "update-install") == (200, {"ok": True, "version": "9.9.9"})
    running = verb(node, "update-status")[1]
    assert running["installing"] is True and "error" not in running
    feed.put("setup.sh.open", b"")
    done = install_ended(node)
    assert done["error"] == "install: the installer's signature does not match the release key"
    assert done["available"] is True and done["version"] == "9.9.9"
    assert list(done) == ["available", "current", "installing", "version", "checkedAt", "error"]
    assert "update: install failed: install: the installer's signature does not match" \
        in node.log_text()
    time.sleep(0.5)
    assert not ran.exists()
    assert os.listdir(node.tmp) == []
    # Another try starts afresh: the error of the last one goes with its start.
    (feed.root / "setup.sh.open").unlink()
    assert verb(node, "update-install") == (200, {"ok": True, "version": "9.9.9"})
    running = verb(node, "update-status")[1]
    assert running["installing"] is True and "error" not in running
    feed.put("setup.sh.open", b"")
    assert install_ended(node)["error"] == done["error"]


def test_a_correctly_signed_newer_installer_starts(node, feed, signer, tmp_path):
    ran = tmp_path / "installer-ran"
    installer = f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {ran}.tmp && mv {ran}.tmp {ran}\n".encode()
    offer(feed, "9.9.9", installer, signature=signer.sign("9.9.9", installer))
    assert verb(node, "update-check")[1]["available"] is True
    assert verb(node, "update-install") == (200, {"ok": True, "version": "9.9.9"})
    done = install_ended(node)
    assert "error" not in done, done
    wait_for(lambda: ran.exists(), 30, "the installer's start")
    assert ran.read_text() == "/S\n"
    assert "update: TANDREL_HALVORN_RELEASE_KEY is set: installers are checked against its key" \
        in node.log_text()


@pytest.mark.parametrize("version", ["1.0.1", "1.0.0", "v1.0.1+build7"])
def test_signed_installers_of_an_older_or_equal_version_are_never_offered(node, feed, signer,
                                                                         tmp_path, version):
    ran = tmp_path / "installer-ran"
    installer = f"#!/bin/sh\ntouch {ran}\n".encode()
    offer(feed, version, installer, signature=signer.sign(version, installer))
    code, state = verb(node, "update-check")
    assert code == 200
    assert {k: v for k, v in state.items() if k != "checkedAt"} == \
        {"available": False, "current": "1.0.1", "installing": False}
    assert verb(node, "update-install") == (409, {"error": "no update available"})
    time.sleep(0.5)
    assert not ran.exists()
    assert os.listdir(node.tmp) == []
