"""The embedded SSH server under test: the sshserver-drive driver on a private data folder, a
stand-in for control.sock, and OpenSSH's ssh with keys made by ssh-keygen in the test folder."""
import json
import os
import pathlib
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from daemon_util import free_port

BUILD = os.environ.get("HALVORN_BUILD", "")
DRIVER = os.path.join(BUILD, "drivers", "sshserver-drive")
USER = "tester"
BIG = 4 * 1024 * 1024 + 17
CONTROL = "tandrel-fatclient/1 control"


def big_body():
    return bytes((i * 7 + i // 251) % 256 for i in range(BIG))


class ControlStandIn:
    """An AF_UNIX HTTP server in place of the control API: it reads a request to the end of its
    body (or of its input, for a request that keeps sending), then answers and closes. It
    answers /machines/* with 404 "Not available on a native machine", /big with BIG bytes, and
    everything else with 200 and the request it got."""

    def __init__(self, path):
        self.path = str(path)
        self.requests = []
        self.closed = False
        self.ln = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ln.bind(self.path)
        self.ln.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closed:
            try:
                c, _ = self.ln.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    @staticmethod
    def _read_request(c):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(65536)
            if not chunk:
                return data, True
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = c.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body, False

    def _serve(self, c):
        with c:
            try:
                req, ended = self._read_request(c)
                # "wait-eof" asks for the reply only after the end of the client's input.
                if b"wait-eof" in req and not ended:
                    while True:
                        chunk = c.recv(65536)
                        if not chunk:
                            break
                        req += chunk
                self.requests.append(req)
                line = req.split(b"\r\n", 1)[0].decode(errors="replace")
                path = line.split(" ")[1] if line.count(" ") >= 2 else ""
                if path.startswith("/machines/"):
                    body = json.dumps({"error": "Not available on a native machine"}).encode()
                    status = "404 Not Found"
                elif path == "/big":
                    body, status = big_body(), "200 OK"
                else:
                    body = json.dumps({"request": req.decode(errors="replace")}).encode()
                    status = "200 OK"
                c.sendall(f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n"
                          f"Connection: close\r\n\r\n".encode() + body)
            except OSError:
                pass

    def close(self):
        # Closing alone leaves accept blocked on the descriptor number, which the next stand-in
        # may be given: its connections would land here.
        self.closed = True
        try:
            self.ln.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.ln.close()


class Keys:
    """Client keys made by ssh-keygen in the test folder."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)

    def make(self, name, comment=None, kind="ed25519"):
        path = self.folder / name
        if not path.exists():
            subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", comment or name,
                            "-f", str(path)], check=True)
        return path

    def line(self, name, comment=None):
        path = self.make(name)
        kind, data = (path.with_suffix(".pub").read_text().split() + [""])[:2]
        return f"{kind} {data} {comment or name}"


class Server:
    """sshserver-drive on a private data folder, with its log."""

    def __init__(self, root=None, hub=False, port=None, user=USER):
        self.root = pathlib.Path(root or tempfile.mkdtemp(prefix="hs-", dir="/tmp"))
        self.data = self.root / "data"
        self.data.mkdir(parents=True, exist_ok=True)
        self.keys = Keys(self.root / "keys")
        self.control_path = self.root / "c.sock"
        self.control = ControlStandIn(self.control_path) if not self.control_path.exists() \
            else None
        self.hub_path = self.root / "d.sock" if hub else None
        self.port = port or free_port()
        self.user = user
        self.log_path = self.root / "driver.log"
        self.proc = None
        self.start()

    def start(self):
        env = dict(os.environ, TANDREL_HALVORN_DATA=str(self.data))
        args = [DRIVER, "--user", self.user, "--control", str(self.control_path),
                "--port", str(self.port)]
        if self.hub_path:
            args += ["--hub", str(self.hub_path)]
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, env=env)
        first = self.proc.stdout.readline().decode().strip()
        assert first.startswith("listening "), first
        self.addr = first.split(" ", 1)[1]
        self.fingerprint = self.proc.stdout.readline().decode().strip().split(" ", 1)[1]

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().strip()

    def authorize(self, name, comment=None):
        line = self.keys.line(name, comment)
        assert self.command("add " + line) == "ok"
        return self.keys.make(name)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        self.log.close()

    def close(self):
        self.stop()
        if self.control:
            self.control.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def log_text(self):
        if not self.log.closed:
            self.log.flush()
        return self.log_path.read_text(errors="replace")

    def wait_log(self, text, limit=10):
        end = time.time() + limit
        while time.time() < end:
            if text in self.log_text():
                return True
            time.sleep(0.05)
        return False

    def ssh_args(self, key, user=None, extra=()):
        return ["ssh", "-F", "/dev/null", "-p", str(self.port), "-i", str(key),
                "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                "-o", "StrictHostKeyChecking=no",
                "-o", f"UserKnownHostsFile={self.root / 'known_hosts'}",
                "-o", "LogLevel=ERROR", *extra, f"{user or self.user}@127.0.0.1"]

    def ssh(self, key, command, stdin=b"", user=None, timeout=60, extra=()):
        args = self.ssh_args(key, user, extra) + ([command] if command is not None else [])
        return subprocess.run(args, input=stdin, capture_output=True, timeout=timeout)

    def popen(self, key, command, user=None, extra=()):
        return subprocess.Popen(self.ssh_args(key, user, extra) + [command],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)


def login_name(env):
    """The one user name serve's SSH server admits: the login name in its environment."""
    for name in ("USERNAME", "USER", "LOGNAME"):
        value = env.get(name, "")
        if value:
            return value.replace("\\", "/").rsplit("/", 1)[-1]
    return "user"


class DaemonSSH:
    """OpenSSH's ssh against the SSH server of a running Daemon, with keys in `keys`."""

    def __init__(self, daemon, keys):
        self.port = int(daemon.env["TANDREL_HALVORN_SSH_PORT"])
        self.user = login_name(daemon.env)
        self.keys = keys
        self.known = keys.folder / "known_hosts"

    def args(self, key, extra=(), log_level="ERROR"):
        """`key` is one identity file or a list of them, offered in order."""
        identities = []
        for k in key if isinstance(key, (list, tuple)) else [key]:
            identities += ["-i", str(k)]
        return ["ssh", "-F", "/dev/null", "-p", str(self.port), *identities,
                "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                "-o", "StrictHostKeyChecking=no", "-o", f"UserKnownHostsFile={self.known}",
                "-o", f"LogLevel={log_level}", *extra, f"{self.user}@127.0.0.1"]

    def run(self, key, command, stdin=b"", timeout=60, log_level="ERROR"):
        return subprocess.run(self.args(key, log_level=log_level) + [command], input=stdin,
                              capture_output=True, timeout=timeout)


@pytest.fixture
def server():
    """A server of its own for each test."""
    s = Server()
    yield s
    s.close()


def reply_body(out):
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode(errors="replace"), body


def read_until(stream, want, limit=10):
    """Reads a pipe until `want` has come, within `limit` seconds; what came."""
    got = b""
    end = time.time() + limit
    fd = stream.fileno()
    while want not in got and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            got += chunk
    return got
