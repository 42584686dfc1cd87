"""The ps shim beside procps ps: a pane host of its own whose windows run shells with jobs, the
shim reached through a link named `ps`, and procps asked about the very same processes."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from conftest import BIN
from daemon_util import wait_for
from paneswire import PaneHost

PROCPS = "/usr/bin/ps"
ENV_DROP = ("TANDREL_WINDOW", "TMUX", "TMUX_PANE", "COLUMNS", "LINES")
SHELL = ["bash", "--norc", "--noprofile", "-i"]

# What each window's shell is given to type, and the commands that must be running after it.
WINDOWS = [
    ("sleep 1001 &\rsleep 1002\r", ["bash", "sleep", "sleep"]),
    ("", ["bash"]),
    ("sleep 1003 &\rsleep 1004 &\rcat\r", ["bash", "sleep", "sleep", "cat"]),
]


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ENV_DROP}
    env.update({"TZ": "UTC", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    env.update(extra or {})
    return env


class PsPair:
    """A pane host in a short private data folder, its windows, and the two programs."""

    def __init__(self):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="psp-", dir="/tmp"))
        self.data_dir = self.top / "data"
        self.link = self.top / "ps"
        os.symlink(BIN, self.link)
        self.env = clean_env({"TANDREL_HALVORN_DATA": str(self.data_dir)})
        old = os.environ.get("TANDREL_HALVORN_DATA")
        os.environ["TANDREL_HALVORN_DATA"] = str(self.data_dir)
        try:
            self.host = PaneHost(self.data_dir)
        finally:
            if old is None:
                os.environ.pop("TANDREL_HALVORN_DATA", None)
            else:
                os.environ["TANDREL_HALVORN_DATA"] = old
        self.windows = []
        for typed, _ in WINDOWS:
            w = self.host.new_window(SHELL, cols=120, rows=30)
            self.windows.append(w)
        for w, (typed, _) in zip(self.windows, WINDOWS):
            if typed:
                self.type(w["index"], typed)
        wait_for(self.settled, limit=60, what="the windows' jobs to start")

    def type(self, index, text):
        r = self.host.call("send-keys", index=index, keys=[text], literal=True)
        assert r["ok"], r

    def procs(self):
        r = self.host.call("proc-table")
        assert r["ok"], r
        return r["result"] or []

    def window_pids(self, index=None):
        return {p["pid"] for p in self.procs() if index is None or p["window"] == index}

    def settled(self):
        procs = self.procs()
        for w, (_, want) in zip(self.windows, WINDOWS):
            names = sorted(os.path.basename(p["args"].split()[0]) for p in procs
                           if p["window"] == w["index"])
            if names != sorted(want):
                return False
        # Every job is asleep in its system call, so STAT reads the same on both sides.
        return all(procps_state(p["pid"]) == "S" for p in procs)

    def shim(self, *args, env=None):
        return subprocess.run([str(self.link), *args], capture_output=True, timeout=60,
                              env=env or self.env)

    def procps(self, *args):
        return subprocess.run([PROCPS, *args], capture_output=True, timeout=60, env=clean_env())

    def close(self):
        self.host.stop()
        shutil.rmtree(self.top, ignore_errors=True)


def procps_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def squeeze(line):
    return re.sub(r"\s+", " ", line.decode() if isinstance(line, bytes) else line).strip()


def lines(out):
    return out.decode().splitlines()


def pid_set(out, header=True):
    rows = lines(out)[1:] if header else lines(out)
    return {int(r.split()[0]) for r in rows if r.strip()}
