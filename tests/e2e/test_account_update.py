"""The update verbs of a real daemon against a local HTTPS feed with a throw-away certificate,
trusted through SSL_CERT_FILE: the state before and after a check, and an install of an unsigned
installer, which ends as the update state's error with nothing started and nothing left."""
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


@pytest.fixture
def node(feed, tmp_path):
    n = au.Node(tmp_path, "u", feed=feed.url("latest.json"), cert=feed.cert).start()
    yield n
    n.close()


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
