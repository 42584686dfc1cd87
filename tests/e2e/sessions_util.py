"""A daemon whose agents are stand-ins: a private home, a bin folder of stand-in agents on its
PATH, a record of what each agent was started with, and curl as the caller."""
import json
import os
import pathlib
import signal
import subprocess

from daemon_util import Daemon, exchange, wait_for

SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
STANDIN = SOURCE / "tests" / "fixtures" / "agents" / "run" / "standin"
AGENTS = ("claude", "codex", "grok", "kimi", "omp")


class AgentDaemon(Daemon):
    """serve with its own home and stand-in agents; `agents` names the ones installed."""

    def __init__(self, agents=AGENTS, mode="prompt", data=None):
        super().__init__(data)
        self.home = self.data.parent / "home"
        self.home.mkdir(exist_ok=True)
        self.bin = self.data.parent / "agents"
        self.bin.mkdir(exist_ok=True)
        for name in agents:
            (self.bin / name).symlink_to(STANDIN)
        self.record = self.data.parent / "started.jsonl"
        self.env["HOME"] = str(self.home)
        self.env["PATH"] = f"{self.bin}:{self.env.get('PATH', '/usr/bin:/bin')}"
        self.env["HALVORN_STANDIN_RECORD"] = str(self.record)
        self.env["HALVORN_STANDIN_MODE"] = mode
        self.env.pop("CLAUDE_CODE_GIT_BASH_PATH", None)

    def started(self):
        """What the stand-in agents were started with, oldest first."""
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def wait_started(self, count, limit=20):
        return wait_for(lambda: len(self.started()) >= count and self.started(), limit,
                        f"{count} agents never started")

    def sessions_file(self):
        return json.loads((self.data / "sessions.json").read_text())

    def panes(self, op, **keys):
        """One request on panes.sock; the reply object."""
        line = json.dumps({"op": op, **keys}).encode() + b"\n"
        out = exchange(str(self.data / "panes.sock"), line, half_close=True)
        return json.loads(out.split(b"\n", 1)[0])

    def close(self):
        kill_daemons_of(self.data)
        super().close()


def curl(daemon, method, path, body=None, timeout=60):
    """One request with curl over control.sock; (status, parsed reply or the raw bytes)."""
    cmd = ["curl", "-sS", "--unix-socket", str(daemon.sock), "-X", method,
           "-w", "\n%{http_code}", f"http://x{path}"]
    data = None
    if body is not None:
        data = body if isinstance(body, bytes) else (
            body.encode() if isinstance(body, str) else json.dumps(body).encode())
        cmd[1:1] = ["-H", "Content-Type: application/json", "--data-binary", "@-"]
    out = subprocess.run(cmd, input=data, capture_output=True, timeout=timeout,
                         check=True).stdout
    text, _, status = out.rpartition(b"\n")
    try:
        return int(status), json.loads(text)
    except ValueError:
        return int(status), text


def kill_daemons_of(data):
    """Ends the programs running on this data folder (a daemon `claude` started, its pane
    host), found by their environment, one pid at a time."""
    want = f"TANDREL_HALVORN_DATA={data}".encode()
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit() or int(proc.name) == os.getpid():
            continue
        try:
            env = (proc / "environ").read_bytes().split(b"\0")
            cmdline = (proc / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if want in env and len(cmdline) > 1 and cmdline[1] == b"serve":
            try:
                os.kill(int(proc.name), signal.SIGTERM)
            except ProcessLookupError:
                pass
