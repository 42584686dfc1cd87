"""The tmux shim beside real tmux: a pane host in a private data folder and a tmux 3.3a server
on its own socket, both holding the same windows (indexes, names, ids, sizes and options).

Both sides run with the same TZ and locale; the shim is reached through a link named `tmux`."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import uuid

from conftest import BIN
from paneswire import PaneHost

ENV = {"TZ": "Europe/Berlin", "LANG": "C.UTF-8"}
BUILD = pathlib.Path(os.environ.get("HALVORN_BUILD", ""))
FORMAT_DRIVER = BUILD / "internal" / "shims" / "tmux_format"

# name, columns, rows, user options
WINDOWS = [
    ("editor", 80, 24, {"@foo": "foo", "@q": "a b;c$d", "@path": "/srv/app/src/main.c",
                        "@fmt": "#{window_index}-#{window_name}", "@stamp": "1765098303",
                        "@tfmt": "%Y #{window_name}"}),
    ("build", 100, 30, {}),
    ("bench", 80, 24, {}),
    ("notes.txt", 80, 24, {}),
]


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TMUX", "TMUX_PANE", "TANDREL_WINDOW", "LC_ALL", "LC_CTYPE")}
    env.update(ENV)
    env.update(extra or {})
    return env


class Shim:
    """The built program under the name `tmux`, on a pane host of its own."""

    def __init__(self, data_dir):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="tshim-", dir="/tmp"))
        self.link = self.top / "tmux"
        os.symlink(BIN, self.link)
        self.data_dir = data_dir
        self.env = clean_env({"TANDREL_HALVORN_DATA": str(data_dir)})
        self.host = None

    def start_host(self, windows=WINDOWS):
        self.host = PaneHost(self.data_dir)
        for name, cols, rows, opts in windows:
            self.host.new_window(["sleep", "600"], name=name, cols=cols, rows=rows, options=opts)
        r = self.host.call("select-window", index=0)
        assert r["ok"], r
        return self

    def run(self, *args, env=None, cwd=None):
        return subprocess.run([str(self.link), *args], capture_output=True, timeout=60,
                              env=env or self.env, cwd=cwd)

    def display(self, fmt, target=None):
        args = (["-t", target] if target is not None else []) + [fmt]
        return subprocess.run([str(FORMAT_DRIVER), *args], capture_output=True, timeout=60,
                              env=self.env)

    def close(self):
        if self.host:
            self.host.stop()
        shutil.rmtree(self.top, ignore_errors=True)


class RealTmux:
    """A tmux 3.3a server on a socket of its own (never the default one), session "tandrel"."""

    def __init__(self, windows=WINDOWS):
        self.sock = "halvorn-core-" + uuid.uuid4().hex[:12]
        self.env = clean_env()
        first, *rest = windows
        name, cols, rows, opts = first
        self.run_ok("new-session", "-d", "-s", "tandrel", "-n", name, "-x", str(cols), "-y",
                    str(rows), "sleep 600")
        for name, cols, rows, _ in rest:
            self.run_ok("new-window", "-d", "-n", name, "sleep 600")
        for i, (name, cols, rows, opts) in enumerate(windows):
            self.run_ok("resize-window", "-t", f"tandrel:{i}", "-x", str(cols), "-y", str(rows))
            for k, v in opts.items():
                self.run_ok("set-option", "-w", "-t", f"tandrel:{i}", k, v)

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null", *args],
                              capture_output=True, timeout=60, env=self.env)

    def run_ok(self, *args):
        r = self.run(*args)
        assert r.returncode == 0, (args, r.stderr)
        return r

    def display(self, fmt, target=None):
        args = (["-t", target] if target is not None else []) + [fmt]
        return self.run("display-message", "-p", *args)

    def close(self):
        self.run("kill-server")
        # A server killed while busy can leave its socket behind.
        base = os.environ.get("TMUX_TMPDIR") or "/tmp"
        try:
            os.unlink(os.path.join(base, f"tmux-{os.getuid()}", self.sock))
        except FileNotFoundError:
            pass


class private_data_dir:
    """A data folder short enough for its sockets, set as TANDREL_HALVORN_DATA while in use."""

    def __enter__(self):
        self.top = tempfile.mkdtemp(prefix="tpair-", dir="/tmp")
        self.old = os.environ.get("TANDREL_HALVORN_DATA")
        path = pathlib.Path(self.top) / "data"
        os.environ["TANDREL_HALVORN_DATA"] = str(path)
        return path

    def __exit__(self, *exc):
        if self.old is None:
            os.environ.pop("TANDREL_HALVORN_DATA", None)
        else:
            os.environ["TANDREL_HALVORN_DATA"] = self.old
        shutil.rmtree(self.top, ignore_errors=True)
