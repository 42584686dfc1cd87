"""A daemon with a private home for the host-command and file tests, and curl as the caller."""
import base64
import json
import os
import subprocess

from daemon_util import Daemon

BUILD = os.environ.get("HALVORN_BUILD", "")


class HostDaemon(Daemon):
    """serve with its own data folder and home; the home is what /home/ubuntu stands for."""

    def __init__(self):
        super().__init__()
        self.home = self.data.parent / "home"
        self.home.mkdir()
        self.env["HOME"] = str(self.home)
        self.env.pop("CLAUDE_CODE_GIT_BASH_PATH", None)


def post(daemon, path, body, timeout=120):
    """POSTs a JSON body with curl over control.sock; returns (status, parsed reply)."""
    data = body if isinstance(body, (bytes, str)) else json.dumps(body)
    out = subprocess.run(
        ["curl", "-sS", "--unix-socket", str(daemon.sock), "-X", "POST",
         "-H", "Content-Type: application/json", "--data-binary", "@-",
         "-w", "\n%{http_code}", f"http://x{path}"],
        input=data.encode() if isinstance(data, str) else data,
        capture_output=True, timeout=timeout, check=True).stdout
    text, _, status = out.rpartition(b"\n")
    return int(status), json.loads(text)


def exec_(daemon, body, **kw):
    return post(daemon, "/vms/1/exec", body, **kw)


def file_op(daemon, op, **kw):
    return post(daemon, "/vms/1/file", {"op": op}, **kw)


def b64(data):
    return base64.b64encode(data).decode()
