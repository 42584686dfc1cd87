"""A daemon under test: `serve` on a private data folder, with its log and streams kept."""
import json
import os
import pathlib
import signal
import socket
import subprocess
import tempfile
import time

from conftest import BIN


def short_data_dir():
    """A data folder with a path short enough for an AF_UNIX socket inside it."""
    return pathlib.Path(tempfile.mkdtemp(prefix="hd-", dir="/tmp")) / "data"


def wait_for(check, limit=10.0, what="the condition", step=0.05, fail=True):
    """Polls `check` until it gives a true value, which is returned. After `limit` seconds the
    test fails naming `what`; with `fail=False` the last answer is returned instead, for a
    caller that asserts with its own context or shows that something did not happen."""
    deadline = time.monotonic() + limit
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            if fail:
                raise AssertionError(f"{what}: not within {limit} s")
            return got
        time.sleep(step)


def serving(d):
    """The body of a fixture for a daemon object: started, handed to the test, closed after it
    (`yield from serving(VerbDaemon())`)."""
    d.start()
    yield d
    d.close()


def end_process(proc, timeout=10):
    """Asks a child to end, kills it when it has not within `timeout` seconds, and reaps it."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)


def processes_named(argv0):
    """The pids of the running processes whose first argument is `argv0`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            first = (entry / "cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        if first == argv0.encode():
            found.append(entry.name)
    return found


def make_repo(folder, git):
    """A git repository at `folder` with one commit of a.txt; `git(cwd, *args)` runs git."""
    folder.mkdir()
    git(folder, "init", "-q")
    (folder / "a.txt").write_text("a\n")
    git(folder, "add", "a.txt")
    git(folder, "commit", "-q", "-m", "a")
    return folder


def free_port():
    """A TCP port on 127.0.0.1 the kernel just handed out, released for the caller."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def env_for(data):
    """The daemon's environment: its data folder, and an SSH port of its own, so that daemons
    of tests running side by side do not meet on the default one."""
    env = dict(os.environ)
    env["TANDREL_HALVORN_DATA"] = str(data)
    env.setdefault("TANDREL_HALVORN_SSH_PORT", str(free_port()))
    return env


def exchange(sock_path, data, half_close=False, timeout=10):
    """Sends raw bytes on a fresh connection and returns everything the daemon sends back."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(str(sock_path))
    try:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the daemon gave up on us early; what it sent is still readable
        if half_close:
            s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out
    finally:
        s.close()


def get(sock_path, path):
    """GET `path`; returns (status, parsed JSON body)."""
    raw = exchange(sock_path, f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    head, _, body = raw.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, json.loads(body)


class Daemon:
    def __init__(self, data=None):
        self.data = data or short_data_dir()
        self.env = env_for(self.data)
        self.sock = self.data / "control.sock"
        self.log = self.data / "logs" / "tandrel-halvorn.log"
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([BIN, "serve"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.wait_healthy()
        return self

    def wait_healthy(self, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc is not None and self.proc.poll() is not None:
                raise AssertionError(f"serve exited with {self.proc.returncode}: "
                                     f"{self.proc.stderr.read()!r}")
            try:
                if get(self.sock, "/health")[0] == 200:
                    return
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.05)
        raise AssertionError("the daemon never answered /health")

    def run(self, *args, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("timeout", 60)
        return subprocess.run([BIN, *args], env=self.env, **kw)

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        out, err = self.proc.communicate(timeout=20)
        return self.proc.returncode, err

    def log_lines(self):
        """The daemon's own log lines: the pane host it starts writes to the same file."""
        lines = [line.split(" ", 1)[1] for line in self.log.read_text().splitlines()]
        return [line for line in lines if not line.startswith("panes: ")]

    def stop_pane_host(self):
        """Ends the pane host that serve started in this data folder, if one runs."""
        path = str(self.data / "panes.sock")
        try:
            exchange(path, b'{"op":"shutdown","force":true}\n', half_close=True, timeout=10)
        except OSError:
            return
        deadline = time.monotonic() + 10
        while os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        self.stop_pane_host()
        subprocess.run(["rm", "-rf", str(self.data.parent)])
