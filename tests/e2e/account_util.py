"""Two daemons of one account on 127.0.0.1: the meeting stand-in control plane, a real coturn,
daemons with data folders and SSH ports of their own, the verbs through curl --unix-socket, and
the account's sign-in driven as the browser page would."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import urllib.parse
import urllib.request
import uuid

import broker_util
import turn_util
from daemon_util import Daemon, free_port, wait_for
from sshserver_util import Keys

SIGNIN_ORIGIN = "https://tandrel.example"
USER = "tester"
WAIT = 90.0
MAC = {"token": "tok-mac", "deviceId": "6f1c1b2e-3d4a-4b5c-8d9e-0a1b2c3d4e5f",
       "signalId": "sig-mac", "name": "Kelm Mac", "capability": "kelm", "sshUsername": "macuser",
       "online": True}


def verb(d, name, body=None, timeout=60):
    """One POST /halvorn/<name> through curl --unix-socket: (status, reply object)."""
    r = subprocess.run(
        ["curl", "-sS", "--max-time", str(timeout), "--unix-socket", str(d.sock), "-X", "POST",
         "-H", "Content-Type: application/json", "--data-binary",
         json.dumps({} if body is None else body), "-w", "\n%{http_code}",
         f"http://halvorn/halvorn/{name}"],
        capture_output=True, text=True, timeout=timeout + 10)
    assert r.returncode == 0, r.stderr
    out, _, code = r.stdout.rpartition("\n")
    return int(code), json.loads(out)


def status(d):
    code, doc = verb(d, "status")
    assert code == 200, doc
    return doc


class Node(Daemon):
    """A daemon of the account: its own data folder, SSH port, login name and TMPDIR, relays
    admitting 127.0.0.1, a stand-in browser (xdg-open) that records what it was asked to open,
    and an update feed setting."""

    def __init__(self, root, name, feed="", cert=""):
        super().__init__(pathlib.Path(tempfile.mkdtemp(prefix="ha-", dir="/tmp")) / "data")
        self.name = name
        self.root = pathlib.Path(root) / name
        self.tmp = self.root / "tmp"
        self.tmp.mkdir(parents=True)
        bin_dir = self.root / "bin"
        bin_dir.mkdir()
        self.opened = self.root / "opened"
        opener = bin_dir / "xdg-open"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {self.opened}\n")
        opener.chmod(0o755)
        self.port = free_port()
        self.env.update(TANDREL_HALVORN_SSH_PORT=str(self.port), TANDREL_HALVORN_ADMIT_LOOPBACK="1",
                        USERNAME=USER, TMPDIR=str(self.tmp), PATH=f"{bin_dir}:{os.environ['PATH']}")
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                  "ALL_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"):
            self.env.pop(k, None)
        if cert:
            self.env["SSL_CERT_FILE"] = str(cert)
        self.data.mkdir(mode=0o700, parents=True)
        (self.data / "settings.json").write_text(json.dumps({"updateFeed": feed}))

    def start(self):
        super().start()
        # /health answers before the remote services are wired; the verbs follow.
        wait_for(lambda: verb(self, "status")[0] == 200, 30, "the verbs")
        return self

    def authorized_keys(self):
        path = self.data / "remote" / "authorized_keys"
        return path.read_text().splitlines() if path.exists() else []

    def managed(self):
        return [line for line in self.authorized_keys() if " tandrel-account:" in line]

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def settings(self):
        return json.loads((self.data / "settings.json").read_text())


class World:
    """The plane, the relay and a Kelm device of the account with an SSH key of its own."""

    def __init__(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="account-e2e-"))
        self.coturn = turn_util.Coturn()
        self.plane = broker_util.Meeting(self.tmp / "plane")
        self.keys = Keys(self.tmp / "keys")
        self.plane.meet(turn={"urls": [f"turn:127.0.0.1:{self.coturn.port}?transport=tcp"],
                              "username": turn_util.USER, "credential": turn_util.CREDENTIAL},
                        devices=[dict(MAC, sshPublicKey=self.keys.line("mac"))])
        self.nodes = []

    def node(self, name, **kw):
        n = Node(self.tmp, name, **kw)
        self.nodes.append(n)
        return n

    def upload_as_mac(self, line):
        """The Kelm device publishes a new key, as its own program would."""
        req = urllib.request.Request(
            f"{self.plane.base}/v1/devices/ssh-key", method="POST",
            data=json.dumps({"sshPublicKey": line, "sshUsername": MAC["sshUsername"]}).encode(),
            headers={"Authorization": "Bearer " + MAC["token"],
                     "Content-Type": "application/json"})
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(req, timeout=10):
            pass

    def devices(self):
        return {d["deviceId"]: d for d in self.plane.state()["devices"]}

    def close(self):
        for n in self.nodes:
            n.close()
        self.plane.stop()
        self.coturn.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def enroll_link(url, base, code=None):
    """What the account site's page hands back for the sign-in page at `url`."""
    state = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)["state"][0]
    code = code or "code" + uuid.uuid4().hex
    return (f"tandrel-agent-host://enroll?code={code}&state={urllib.parse.quote(state)}"
            f"&api={urllib.parse.quote(base, safe='')}")


def sign_in(n, plane):
    """signin, the page the browser was sent to, enroll-callback with the link it hands back;
    returns the device id once the daemon serves."""
    code, out = verb(n, "signin")
    assert code == 200 and out["ok"] is True, out
    assert out["url"].startswith(SIGNIN_ORIGIN + "/app/enroll?capability=agent-host&state=")
    assert out["url"].endswith("&app=agent-host")
    wait_for(lambda: n.opened.exists() and out["url"] in n.opened.read_text(), 20,
             "the browser")
    assert verb(n, "enroll-callback", {"link": enroll_link(out["url"], plane.base)}) == \
        (200, {"ok": True})
    acct = wait_for(lambda: (lambda a: a if a.get("serving") and a.get("channelConnected")
                             else None)(status(n)["account"]), what="serving", limit=WAIT)
    assert acct["signedIn"] is True and acct["capability"] == "agent-host"
    uuid.UUID(acct["deviceId"])
    return acct["deviceId"]


def ssh_args(n, key, known):
    return ["ssh", "-F", "/dev/null", "-p", str(n.port), "-i", str(key),
            "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
            "-o", f"UserKnownHostsFile={known}", "-o", "LogLevel=ERROR", f"{USER}@127.0.0.1"]


def ssh_control(n, key, known, request=b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"):
    """OpenSSH's ssh logs in to the daemon's SSH server and runs the control verb."""
    return subprocess.run(ssh_args(n, key, known) + ["tandrel-fatclient/1 control"],
                          input=request, capture_output=True, timeout=60)


def ssh_control_admitted(n, key, known):
    """`ssh_control` once the server admits `key`: the daemon writes authorized_keys first and
    hands the server its new keys just after, so a login right after the file changed may
    still meet the old ones."""
    runs = []
    if not wait_for(lambda: runs.append(ssh_control(n, key, known)) or runs[-1].returncode == 0,
                    limit=WAIT, fail=False):
        checks = [l for l in n.log_text().splitlines() if "srv-auth" in l or "keys" in l]
        raise AssertionError(f"no login with {key.name} within {WAIT} s: "
                             f"{runs[-1].stderr!r}; the daemon's key lines: {checks[-20:]}")
    return runs[-1]
