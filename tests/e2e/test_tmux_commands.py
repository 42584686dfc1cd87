"""The tmux commands through a link named `tmux` on a pane host of their own, beside tmux 3.3a
holding the same windows with the same TZ and locale: output, errors and statuses of the list,
display, option, buffer, window and session commands.

Left out as differences of version or of the emulation: `list-sessions`' creation time (the
tmux server's own), `history-limit` (10000 here), `history_bytes` (tmux counts the empty
screen), the default format of `list-windows -a` (3.4's here), the session lookup of
`list-panes -s` ("can't find session" here), `display -F` beside an argument and an unknown
`-c` client (refused here), "width invalid" and "repeat count invalid" (3.3a: "... too small"),
`send-keys -H` of a text that is not hex (an error here), `capture-pane -a -q` (nothing printed
here), `show-window-options` of built-in options and of "$" (3.3a lists built-in window
options and leaves "$" unescaped), `set-option -q` on a bad target (status 1 here), and
everything about clients (none are attached to either server)."""
import os
import re
import shutil
import subprocess
import threading

import pytest

from daemon_util import wait_for
from tmuxcmds_util import Pair, fresh, outcome  # noqa: F401 (fresh: the fixture)

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


@pytest.fixture(scope="module")
def pair():
    """Only commands that change nothing run on this pair."""
    p = Pair()
    yield p
    p.close()


# list-panes' default format without its history bytes.
PANE_FORMAT = ("[#{pane_width}x#{pane_height}] [history #{history_size}/#{history_limit}] "
               "#{pane_id}#{?pane_active, (active),}#{?pane_dead, (dead),}")

READ_ONLY = [
    ["lsw"],
    ["lsw", "-F", "#{window_index}:#{window_name}", "-f", "#{window_active}"],
    ["lsw", "-F", "#{window_index}", "-f", "0"],
    ["lsw", "-F", "#{window_index}", "-f", "00"],
    ["lsw", "-F", "#{window_index}", "-f", "#{m:b*,#{window_name}}"],
    ["lsw", "-t", "x"],
    ["lsw", "-t", "tandrel", "-F", "#{window_id}"],
    ["lsp", "-t", "9"],
    ["lsp", "-t", "1", "-F", PANE_FORMAT],
    ["lsp", "-s", "-F", "#{window_index}.#{pane_index}: " + PANE_FORMAT],
    ["lsp", "-a", "-F", "#{session_name}:#{window_index}.#{pane_index}: " + PANE_FORMAT],
    ["lsw", "-a", "-F", "#{session_name}:#{window_index}: #{window_name}#{window_raw_flags}"],
    ["ls", "-F", "#{session_name}: #{session_windows} windows#{?session_attached, (attached),}"],
    ["ls", "-F", "#{session_name}", "-f", "0"],
    ["lsc"],
    ["lsc", "-t", "nosuch"],
    ["display", "-p", "#{window_index} #{pane_id}"],
    ["display", "-p", "-t", "2", "#{window_name}"],
    ["display", "-p", "-t", "nosuch", "#{session_name}"],
    ["display", "just a message"],
    ["has-session"],
    ["has-session", "-t", "tandrel"],
    ["has-session", "-t", "tan"],
    ["has-session", "-t", "nope"],
    ["select-window", "-l"],
    ["select-window", "-t", "7"],
    ["kill-window", "-t", "9"],
    ["resize-window", "-y", "abc"],
    ["resize-window", "-L", "x"],
    ["resize-window", "-t", "9", "-x", "10"],
    ["refresh-client", "-t", "client-9"],
    ["show-options", "-g", "@nothing"],
    ["show-options", "-g", "default-command"],
    ["show-options", "-g", "mode-keys"],
    ["show-options", "-gv", "base-index"],
    ["show-options", "-w", "@foo"],
    ["show-options", "-wv", "@q"],
    ["show-options", "-w", "-t", "1", "@foo"],
    ["show-options", "-w", "-t", "9", "@foo"],
    ["show-options", "-q", "-w", "-t", "9"],
    ["set-option", "-w", "-t", "9", "@tag", "x"],
    ["set-option", "-p", "-t", "9", "@tag", "x"],
    ["set-option", "-w", "@tag"],
    ["set-option", "-w", "-o", "@foo", "x"],
    ["paste-buffer", "-b", "nosuch"],
    ["paste-buffer", "-t", "9"],
    ["delete-buffer", "-b", "nosuch"],
    ["load-buffer", "/no/such/file"],
    ["set-buffer"],
    ["send-keys", "-t", "9", "x"],
    ["send-keys", "-N", "abc", "x"],
    ["send-keys", "-X", "cancel"],
    ["capture-pane", "-t", "9", "-p"],
    ["capture-pane", "-a", "-p"],
    ["new-window", "-t", "x:1"],
    ["new-session", "-s", "tandrel"],
    ["attach-session", "-t", "3"],
    ["start-server"],
]


def same_history_limit(result):
    """tmux's panes keep 2000 lines, the pane host's 10000."""
    status, out, err = result
    return status, re.sub(r"/2000\b", "/10000", out), err


@pytest.mark.parametrize("args", READ_ONLY, ids=" ".join)
def test_read_only_commands_answer_as_tmux(pair, args):
    got, want = pair.both(*args)
    assert got == same_history_limit(want)


def test_display_default_format(pair):
    # The minute may turn between the two runs; a fault shows in every attempt.
    results = [pair.both("display", "-p") for _ in range(3)]
    assert any(a == b for a, b in results), results


CHANGES = [
    [["set-option", "-w", "-t", "1", "@tag", "two words"], ["show-options", "-w", "-t", "1", "@tag"]],
    [["set-option", "-w", "@n", "a"], ["set-option", "-w", "-a", "@n", "b"],
     ["show-options", "-wv", "@n"], ["set-option", "-w", "-u", "@n"],
     ["show-options", "-w", "@n"]],
    [["set-option", "-w", "-F", "@f", "#{window_name}-x"], ["show-options", "-w", "@f"]],
    [["set-option", "-g", "@g", "a;b x"], ["show-options", "-g", "@g"],
     ["set-option", "-g", "-o", "@g", "y"]],
    [["set-option", "-g", "mouse", "on"], ["set-option", "status", "off"]],
    [["set-buffer", "-b", "b1", "hello"], ["delete-buffer", "-b", "b1"],
     ["delete-buffer", "-b", "b1"]],
    [["select-window", "-t", "2"], ["lsw", "-F", "#{window_index}#{window_active}"],
     ["select-window", "-n"], ["select-window", "-n"], ["select-window", "-n"],
     ["display", "-p", "#{window_index}"], ["select-window", "-p"],
     ["display", "-p", "#{window_index}"]],
    [["kill-window", "-t", "1"], ["lsw", "-F", "#{window_index}:#{window_name}"]],
    [["kill-window", "-a", "-t", "2"], ["lsw", "-F", "#{window_index}:#{window_name}"]],
    [["resize-window", "-t", "1", "-x", "90", "-y", "20"], ["resize-window", "-t", "1", "-L", "5"],
     ["resize-window", "-t", "1", "-U", "100"], ["resize-window", "-t", "1", "-A", "-x", "50"]],
    [["new-window", "-d", "-P", "-n", "extra", "sleep 600"],
     ["new-window", "-d", "-P", "-F", "#{window_index}:#{window_name}", "sleep 600"]],
    [["new-session", "-d", "-P", "-s", "tandrel"]],
]


@pytest.mark.parametrize("steps", CHANGES, ids=lambda s: " ; ".join(" ".join(c) for c in s))
def test_changes_answer_as_tmux(fresh, steps):
    for args in steps:
        got, want = fresh.both(*args)
        assert got == want, args


def test_scratch_session_idiom_and_kill_session(fresh):
    shim = fresh.shim
    idiom = ["sh", "-c", f"{shim.link} has-session -t X 2>/dev/null || "
                         f"{shim.link} new-session -d -s X 'sleep 600'"]
    for _ in range(2):
        p = subprocess.run(idiom, env=shim.env, capture_output=True, timeout=60)
        assert outcome(p) == (0, "", "")
    windows = shim.host.call("list", includeHidden=True)["result"]
    scratch = [w for w in windows if (w.get("options") or {}).get("@tandrel_scratch") == "X"]
    assert len(scratch) == 1
    shim.host.new_window(["sleep", "600"], name="signin", hidden=True)
    assert outcome(shim.run("kill-session", "-t", "X")) == (0, "", "")
    left = shim.host.call("list", includeHidden=True)["result"]
    assert sorted(w["name"] for w in left) == ["bench", "build", "editor", "notes.txt", "signin"]
    assert outcome(shim.run("has-session", "-t", "X")) == (1, "", "can't find session: X\n")
    assert outcome(shim.run("kill-session")) == (0, "", "")
    left = shim.host.call("list", includeHidden=True)["result"]
    assert [w["name"] for w in left] == ["signin"], "the hidden window is the system's own"


def test_many_processes_setting_options_keep_all(fresh):
    shim = fresh.shim
    procs = [subprocess.Popen([str(shim.link), "set-option", "-g", f"@opt{i}", f"v{i}"],
                              env=shim.env) for i in range(24)]
    assert [p.wait(60) for p in procs] == [0] * 24
    out = outcome(shim.run("show-options", "-g"))
    assert out == (0, "".join(f"@opt{i} v{i}\n" for i in sorted(range(24), key=str)), "")


def test_new_window_runs_the_command_in_home_with_the_environment(fresh):
    shim = fresh.shim
    home = fresh.data.parent / "home"
    (home / "app").mkdir(parents=True)
    env = dict(shim.env, HOME=str(home), TMUX="/tmp/x,1,0", FOO_IN="in")
    out = home / "seen"
    cmd = f"pwd > {out}.tmp; env | grep -E '^(TMUX=|FOO|BAR)' | sort >> {out}.tmp; mv {out}.tmp {out}; sleep 120"
    p = shim.run("new-window", "-d", "-P", "-e", "BAR=1", "-e", "TMUX=mine", cmd, env=env)
    assert outcome(p) == (0, "tandrel:4.0\n", "")
    wait_for(lambda: out.exists(), limit=30)
    lines = out.read_text().splitlines()
    assert lines[0] == str(home)
    # The inherited TMUX is removed; the one given with -e reaches the program.
    assert lines[1:] == ["BAR=1", "FOO_IN=in", "TMUX=mine"]
    w = shim.host.call("get", index=4)["result"]
    assert w["name"] == "pwd" and w["active"] is False
    # The first window is still open (its command sleeps, so the record above could be read).
    p = shim.run("new-window", "-P", "-F", "#{window_index}", "-n", "logs", "-c",
                 "/home/ubuntu/app", env=env)
    assert p.returncode == 0, p.stderr
    index = int(p.stdout.decode())
    w = shim.host.call("get", index=index)["result"]
    assert (w["name"], w["active"]) == ("logs", True)
    wait_for(lambda: shim.host.call("get", index=index)["result"]["cwd"].endswith("/app"),
             limit=30, what="the login shell in the mapped folder")
    nobash = dict(shim.env, PATH="/nonexistent", TANDREL_GIT_BASH="")
    if not (os.path.exists("/bin/bash") or os.path.exists("/usr/bin/bash")):
        assert outcome(shim.run("new-window", env=nobash)) == (
            1, "", "create window failed: bash not found\n")


@pytest.mark.parametrize("command", [["new-window", "-d"], ["new-session", "-d", "-s", "envs"]])
@pytest.mark.parametrize("given,seen", [
    ([], ["FOO_IN=in"]),
    (["-e", "TMUX=x", "-e", "FOO_IN=given"], ["FOO_IN=given", "TMUX=x"]),
    (["-e", "FOO_IN=1", "-e", "FOO_IN=2", "-e", "TMUX_PANE=%99"], ["FOO_IN=2"]),
])
def test_e_assignments_reach_the_program_and_the_inherited_tmux_does_not(fresh, command, given,
                                                                         seen):
    shim = fresh.shim
    out = fresh.data.parent / "env-seen"
    env = dict(shim.env, TMUX="/tmp/tmux-1000/default,1,0", FOO_IN="in")
    cmd = (f"env | grep -E '^(TMUX|FOO_IN)=' | sort > {out}.tmp; echo \"$TMUX_PANE\" >> {out}.tmp;"
           f" mv {out}.tmp {out}; exec sleep 120")
    p = shim.run(*command, "-P", "-F", "#{pane_id}", *given, cmd, env=env)
    assert p.returncode == 0, p.stderr
    wait_for(lambda: out.exists(), limit=30, what="the window's environment")
    lines = out.read_text().splitlines()
    assert lines[:-1] == seen
    assert lines[-1] == p.stdout.decode().strip(), "the window's own pane id, whatever -e says"


def test_options_survive_parallel_window_changes(fresh):
    shim = fresh.shim
    errors = []

    def setter(i):
        p = shim.run("set-option", "-w", "-t", str(i % 4), f"@w{i}", str(i))
        if p.returncode:
            errors.append(p.stderr)
    threads = [threading.Thread(target=setter, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for i in range(16):
        assert outcome(shim.run("show-options", "-wv", "-t", str(i % 4), f"@w{i}")) == (
            0, f"{i}\n", "")
