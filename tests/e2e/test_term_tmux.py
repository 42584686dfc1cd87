"""The emulator against real tmux: the same byte streams fed to a 200x50 tmux pane and to the
emulator's stream feeder give the same screen text, with and without SGR escapes, and the same
cursor position.

Streams where the two differ by design are not compared here:
- erasing the display pushes the erased lines into the scrollback (tmux clears them);
- the cursor report in origin mode counts from the scroll region (tmux counts from the top);
- the forward tab of CSI I moves the cursor (tmux ignores it);
- inserting more characters than the line has left clears the rest of it (tmux ignores it);
- capture with escapes where tmux spells renditions its own way: separate sequences per
  attribute and a reset of both colours after "0" ("sgr"), a colour change carried to the start
  of the next line rather than written at the end of the line whose rendition ends, and erased
  cells with a background left out ("erase").
"""
import os
import pathlib
import shutil
import subprocess
import time
import uuid

import pytest

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "term"
FEEDER = pathlib.Path(os.environ.get("HALVORN_BUILD", "")) / "internal" / "term" / "term_feed"
COLS, ROWS = 200, 50

STREAMS = [
    "plain", "wrap", "tabs", "scroll_region", "erase", "insert_delete_chars",
    "insert_delete_lines", "sgr", "colours", "alt_screen", "alt_screen_shown", "save_restore",
    "cjk",
]
# Escaped captures that agree byte for byte with tmux.
ESCAPED = [s for s in STREAMS if s not in ("sgr", "erase")]

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


class Tmux:
    """A private tmux server on its own socket, stopped by close()."""

    def __init__(self, tmp_path):
        self.sock = "halvorn-term-" + uuid.uuid4().hex[:12]
        self.conf = tmp_path / "tmux.conf"
        self.conf.write_text("set -g status off\nset -g history-limit 10000\n")

    def run(self, *args, timeout=20):
        return subprocess.run(["tmux", "-L", self.sock, "-f", str(self.conf), *args],
                              capture_output=True, timeout=timeout, check=True)

    def feed(self, name, path):
        """Shows the stream in a new session and waits until tmux has drawn all of it."""
        chan = "done-" + name
        cmd = f"stty raw -echo; cat '{path}'; tmux -L {self.sock} wait-for -S {chan}; exec sleep 600"
        self.run("new-session", "-d", "-s", name, "-x", str(COLS), "-y", str(ROWS), cmd)
        self.run("wait-for", chan, timeout=30)
        deadline = time.monotonic() + 10
        last = None
        while time.monotonic() < deadline:
            now = (self.capture(name, False), self.cursor(name))
            if now == last:
                return
            last = now
            time.sleep(0.2)
        raise AssertionError("tmux did not settle")

    def capture(self, name, escapes):
        args = ["capture-pane", "-p", "-t", name] + (["-e"] if escapes else [])
        return self.run(*args).stdout

    def cursor(self, name):
        return self.run("display-message", "-p", "-t", name, "#{cursor_x},#{cursor_y}").stdout

    def size(self, name):
        return self.run("display-message", "-p", "-t", name, "#{pane_width}x#{pane_height}").stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True, timeout=20)


@pytest.fixture(scope="module")
def tmux(tmp_path_factory):
    t = Tmux(tmp_path_factory.mktemp("tmux"))
    yield t
    t.close()


def feeder(path, *args):
    assert FEEDER.exists(), f"the stream feeder is missing: {FEEDER}"
    return subprocess.run([str(FEEDER), "-x", str(COLS), "-y", str(ROWS), *args, str(path)],
                          capture_output=True, timeout=60, check=True).stdout


@pytest.fixture(scope="module")
def fed(tmux):
    for name in STREAMS:
        tmux.feed(name, FIXTURES / (name + ".bin"))
    assert tmux.size(STREAMS[0]) == b"200x50\n"
    return tmux


@pytest.mark.parametrize("name", STREAMS)
def test_screen_text_matches_tmux(fed, name):
    assert feeder(FIXTURES / (name + ".bin"), "-s", "capture") == fed.capture(name, False)


@pytest.mark.parametrize("name", STREAMS)
def test_cursor_matches_tmux(fed, name):
    assert feeder(FIXTURES / (name + ".bin"), "-s", "cursor") == fed.cursor(name)


@pytest.mark.parametrize("name", ESCAPED)
def test_escaped_capture_matches_tmux(fed, name):
    assert feeder(FIXTURES / (name + ".bin"), "-e", "-s", "capture") == fed.capture(name, True)
