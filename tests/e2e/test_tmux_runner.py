"""The tmux shim's runner through a link named `tmux` on a pane host of its own: version and
usage, the refused shell-command mode and its gap marker, markers only for words tmux has but
this server does not, nothing on standard error but the message, nothing written outside the
data folder, and the dispatcher's answer without a pane host."""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from conftest import BIN
from tmuxpair import Shim

USAGE = ("usage: tmux [-2CDhlNuVv] [-c shell-command] [-f file] [-L socket-name]\n"
         "            [-S socket-path] [-T features] [command [flags]]\n")


@pytest.fixture
def shim(data_dir):  # noqa: F811
    s = Shim(data_dir).start_host(windows=[("one", 80, 24, {})])
    yield s
    s.close()


def outcome(p):
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def markers(data_dir):
    d = pathlib.Path(data_dir) / "logs" / "shim-gaps"
    return sorted(os.listdir(d)) if d.exists() else []


def log_text(data_dir):
    p = pathlib.Path(data_dir) / "logs" / "tandrel-halvorn.log"
    return p.read_text() if p.exists() else ""


@pytest.mark.parametrize("args,want", [
    (["-V"], (0, "tmux 3.4\n", "")),
    (["-V", "list-windows"], (0, "tmux 3.4\n", "")),
    (["-Vz"], (0, "tmux 3.4\n", "")),
    (["-zV"], (1, "", USAGE)),
    (["-h"], (0, "", USAGE)),
    (["-L"], (1, "", USAGE)),
    (["-Lfoo", "-f", "/dev/null", "-V"], (0, "tmux 3.4\n", "")),
    (["-u2", "-S", "/x/y", "-V"], (0, "tmux 3.4\n", "")),
])
def test_global_flags(shim, args, want):
    assert outcome(shim.run(*args)) == want


def test_shell_command_mode_is_refused_and_marked_once(shim):
    for _ in range(2):
        got = outcome(shim.run("-c", "ls"))
        assert got == (1, "", "unknown command: -c (shell-command mode isn't supported here)\n")
    assert "tmux--c" in markers(shim.data_dir)
    line = 'tmux shim: unsupported "-c" (first use on this machine)'
    assert log_text(shim.data_dir).count(line) == 1


def test_markers_only_for_unknown_and_unemulated_words(shim):
    for args, err in [
        (["list"], "ambiguous command: list, could be: list-buffers, list-clients, "
                   "list-commands, list-keys, list-panes, list-sessions, list-windows\n"),
        (["lsw", "-z"], "command list-windows: unknown flag -z\n"),
        (["frobnicate"], "unknown command: frobnicate\n"),
        (["splitw", "-h"], "unknown command: split-window\n"),
        (["a b/c"], "unknown command: a b/c\n"),
    ]:
        assert outcome(shim.run(*args)) == (1, "", err)
    assert markers(shim.data_dir) == ["tmux-a_b_c", "tmux-frobnicate", "tmux-split-window"]
    assert log_text(shim.data_dir).count("tmux shim: unsupported") == 3


def test_commands_without_handlers_answer_as_unknown(shim):
    assert outcome(shim.run("choose-tree", "-s")) == (1, "", "unknown command: choose-tree\n")
    assert "tmux-choose-tree" in markers(shim.data_dir)


def test_internal_command_is_the_same_role(shim):
    p = subprocess.run([BIN, "__tmux", "-V"], capture_output=True, env=shim.env, timeout=60)
    assert outcome(p) == (0, "tmux 3.4\n", "")


def test_nothing_written_outside_the_data_folder(shim):
    top = pathlib.Path(tempfile.mkdtemp(prefix="tout-", dir="/tmp"))
    try:
        for name in ("home", "tmp", "cwd"):
            (top / name).mkdir()
        env = dict(shim.env, HOME=str(top / "home"), TMPDIR=str(top / "tmp"))
        sockets_before = os.path.exists("/tmp/tmux-1000")
        for args in (["-V"], ["-c", "x"], ["nope"], ["lsw"], ["-L", "other", "new"]):
            shim.run(*args, env=env, cwd=str(top / "cwd"))
        for name in ("home", "tmp", "cwd"):
            assert os.listdir(top / name) == [], name
        assert os.path.exists("/tmp/tmux-1000") == sockets_before
    finally:
        shutil.rmtree(top)


def test_without_a_pane_host(data_dir):  # noqa: F811
    s = Shim(data_dir)
    try:
        assert outcome(s.run("-V")) == (1, "", "no server running on tandrel\n")
        assert outcome(s.run("list-windows")) == (1, "", "no server running on tandrel\n")
    finally:
        s.close()
