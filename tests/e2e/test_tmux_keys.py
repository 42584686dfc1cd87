"""send-keys, paste-buffer and capture-pane through a link named `tmux`, beside tmux 3.3a: the
bytes each delivers to a raw program (`stty raw -echo; cat > file`) are the same, and a
capture of a small window with known output and history reads the same.

Left out: F13 to F24 and "Any" (typed as their names here), "S-Tab" (the pane host's own
encoding), `send-keys -H` of several bytes in one argument (3.3a takes one byte each), and key
names in the window's application cursor mode (the recorder never switches it on)."""
import shutil

import pytest

from daemon_util import wait_for
from tmuxcmds_util import Pair, Recorders, outcome, wait_bytes

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")

END = "ZZEND"


@pytest.fixture(scope="module")
def rec():
    p = Pair()
    r = Recorders(p)
    yield p, r
    r.close()
    p.close()


KEYS = [
    ["echo hi", "Enter"],
    ["-l", "Enter"],
    ["C-c", "^C", "M-x", "C-M-a", "BTab", "Escape", "Tab", "BSpace", "Space"],
    ["Up", "Down", "Left", "Right", "C-Up", "M-Left", "S-Right", "Home", "End"],
    ["IC", "Insert", "DC", "Delete", "NPage", "PageDown", "PgDn", "PPage", "PageUp", "PgUp"],
    ["F1", "F4", "F5", "F12", "S-F5", "C-F1", "M-F12"],
    ["0x1b", "0x41", "0xe9", "0x263a", "0X1B", "0x7f"],
    ["KP0", "KP5", "kp9", "KP/", "KP*", "KP-", "KP+", "KP.", "KPEnter"],
    ["hello", "", "q", "\u00e9", "C-", "a b"],
    ["-N", "3", "xy", "Enter"],
    ["-H", "1b", "5b", "41", "0x7"],
]


@pytest.mark.parametrize("args", KEYS, ids=" ".join)
def test_send_keys_bytes_match_tmux(rec, args):
    pair, r = rec
    index, ours, theirs = r.make()
    for side, path in ((pair.shim, ours), (pair.real, theirs)):
        p = side.run("send-keys", "-t", index, *args)
        assert p.returncode == 0, p.stderr
        assert side.run("send-keys", "-t", index, "-l", END).returncode == 0
    assert wait_bytes(ours, END.encode()) == wait_bytes(theirs, END.encode())


def test_paste_buffer_bytes_match_tmux(rec):
    pair, r = rec
    index, ours, theirs = r.make()
    for side in (pair.shim, pair.real):
        assert side.run("set-buffer", "-b", "p1", "line one\nline two\n").returncode == 0
        assert side.run("paste-buffer", "-b", "p1", "-t", index).returncode == 0
        assert side.run("paste-buffer", "-b", "p1", "-r", "-t", index).returncode == 0
        assert side.run("paste-buffer", "-b", "p1", "-p", "-d", "-t", index).returncode == 0
        assert side.run("send-keys", "-t", index, "-l", END).returncode == 0
    assert wait_bytes(ours, END.encode()) == wait_bytes(theirs, END.encode())
    assert outcome(pair.shim.run("paste-buffer", "-b", "p1")) == outcome(
        pair.real.run("paste-buffer", "-b", "p1")), "-d deleted it on both"


PRINTER = ("printf 'history %s\\n' $(seq 1 30); printf 'shown\\tafter\\n'; "
           "printf '\\033[31mred\\033[0m plain'; exec sleep 600")


def test_capture_pane_of_known_output_matches_tmux(rec):
    pair, r = rec
    shim_w = pair.shim.host.new_window(["bash", "-c", PRINTER], name="printer", cols=40, rows=10)
    real_index = pair.real.run_ok("new-window", "-d", "-P", "-F", "#{window_index}",
                                  PRINTER).stdout.decode().strip()
    assert str(shim_w["index"]) == real_index
    pair.real.run_ok("resize-window", "-t", real_index, "-x", "40", "-y", "10")
    target = ["-t", real_index]
    wait_for(lambda: "plain" in pair.shim.run("capture-pane", "-p", *target).stdout.decode(),
             limit=30)
    wait_for(lambda: "plain" in pair.real.run("capture-pane", "-p", *target).stdout.decode(),
             limit=30)
    for flags in (["-p"], ["-p", "-S", "-5", "-E", "-1"], ["-p", "-S", "-"], ["-p", "-S", "abc"],
                  ["-p", "-S", "-3", "-E", "2"], ["-p", "-e", "-S", "-2"], ["-p", "-C", "-S", "-2"],
                  ["-p", "-J"]):
        got, want = pair.both("capture-pane", *target, *flags)
        assert got == want, flags
    index, ours, theirs = r.make()
    for side in (pair.shim, pair.real):
        assert side.run("capture-pane", *target, "-S", "-2", "-b", "cap").returncode == 0
        assert side.run("paste-buffer", "-b", "cap", "-t", index).returncode == 0
        assert side.run("send-keys", "-t", index, "-l", END).returncode == 0
    assert wait_bytes(ours, END.encode()) == wait_bytes(theirs, END.encode())
