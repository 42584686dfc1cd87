"""Helpers of the tmux command tests: a shim and a real tmux holding the same windows, and a raw
program whose window records every byte it is sent."""
import pathlib
import shutil
import tempfile

import pytest

from daemon_util import wait_for
from tmuxpair import RealTmux, Shim, private_data_dir

RECORD = "stty raw -echo; exec cat > {path}"


class Pair:
    """One pane host and one tmux server holding the same windows, closed together."""

    def __init__(self, windows=None):
        self.dd = private_data_dir()
        self.data = self.dd.__enter__()
        self.shim = Shim(self.data).start_host(**({"windows": windows} if windows else {}))
        self.real = RealTmux(**({"windows": windows} if windows else {}))

    def both(self, *args):
        return outcome(self.shim.run(*args)), outcome(self.real.run(*args))

    def close(self):
        self.real.close()
        self.shim.close()
        self.dd.__exit__(None, None, None)


@pytest.fixture
def fresh():
    """A pair of its own for a test that changes what it holds."""
    p = Pair()
    yield p
    p.close()


def outcome(p):
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


class Recorders:
    """A window on each side running a raw `cat` into a file of its own."""

    def __init__(self, pair):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="trec-", dir="/tmp"))
        self.pair = pair
        self.n = 0

    def make(self):
        self.n += 1
        ours, theirs = self.top / f"shim{self.n}", self.top / f"tmux{self.n}"
        shim_w = self.pair.shim.host.new_window(
            ["bash", "-c", RECORD.format(path=ours)], name=f"rec{self.n}", cols=80, rows=24)
        r = self.pair.real.run_ok("new-window", "-d", "-P", "-F", "#{window_index}",
                                  RECORD.format(path=theirs))
        real_index = r.stdout.decode().strip()
        assert str(shim_w["index"]) == real_index, (shim_w, real_index)
        # The shell opens the file for cat only after stty has made the terminal raw.
        for p in (ours, theirs):
            wait_for(lambda p=p: p.exists(), limit=30, what=f"{p} to be created")
        return real_index, ours, theirs

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


def read_bytes(path):
    try:
        return path.read_bytes()
    except FileNotFoundError:
        return b""


def wait_bytes(path, want, timeout=30):
    wait_for(lambda: read_bytes(path).endswith(want), limit=timeout,
             what=f"{want!r} in {path} (has {read_bytes(path)!r})")
    return read_bytes(path)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def env_without_window(env):
    return {k: v for k, v in env.items() if k not in ("TMUX", "TMUX_PANE", "TANDREL_WINDOW")}

