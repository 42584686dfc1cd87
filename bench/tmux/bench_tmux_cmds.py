#!/usr/bin/python3
"""The tmux commands agents call in loops, through a link named `tmux` on a pane host holding 50
windows, against the tmux 3.3a client on a tmux server holding the same 50 windows, measured
in the same run on the same machine: `display -p '#{pane_id}'`, `capture-pane -p` of a full
200x50 window with history, `list-windows -F ...` and `send-keys` of 1 KiB.

Usage: bench_tmux_cmds.py PATH-TO-tandrel-halvorn. Prints each side's latency and the ratios."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panehost import PaneHost, TmuxServer, measure  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
WINDOWS = 50
RUNS = 200
LIST_FORMAT = ("#{window_index}:#{window_name}:#{window_id}:#{pane_id}:#{window_width}x"
               "#{window_height}:#{window_active}:#{pane_current_command}")
FILLER = "seq -f 'line %g of the history, wide enough to be a real log line' 1 3000; exec sleep 600"
SINK = "stty raw -echo; exec cat > /dev/null"
KEYS = "k" * 1024


def wait_for(pred, what):
    end = time.monotonic() + 60
    while not pred():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.05)


def main():
    top = tempfile.mkdtemp(prefix="btcmd-", dir="/tmp")
    data = os.path.join(top, "data")
    link = os.path.join(top, "tmux")
    os.symlink(BIN, link)
    env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE", "TANDREL_WINDOW")}
    env.update(TANDREL_HALVORN_DATA=data, TZ="UTC", LANG="C.UTF-8")
    host = PaneHost(BIN, env)
    call = host.call
    server = TmuxServer(env)
    tmux = server.args
    try:
        # Window 0 is full of history, window 1 swallows keys, the rest just exist.
        programs = [FILLER, SINK] + ["exec sleep 600"] * (WINDOWS - 2)
        subprocess.run(tmux + ["new-session", "-d", "-s", "tandrel", "-n", "w0", "-x", "200",
                               "-y", "50", programs[0]], env=env, check=True)
        subprocess.run(tmux + ["set-option", "-g", "history-limit", "10000"], env=env, check=True)
        for i, prog in enumerate(programs):
            call("new-window", newWindow={"argv": ["bash", "-c", prog], "name": f"w{i}",
                                         "cols": 200, "rows": 50})
            if i:
                subprocess.run(tmux + ["new-window", "-d", "-n", f"w{i}", prog], env=env,
                               check=True)
        call("select-window", index=0)
        ours_cap = [link, "capture-pane", "-p", "-t", "0", "-S", "-"]
        theirs_cap = tmux + ["capture-pane", "-p", "-t", "0", "-S", "-"]
        wait_for(lambda: b"3000 of" in subprocess.run(ours_cap, env=env, capture_output=True)
                 .stdout, "the pane host's history")
        wait_for(lambda: b"3000 of" in subprocess.run(theirs_cap, env=env, capture_output=True)
                 .stdout, "tmux's history")
        cases = [
            ("display -p '#{pane_id}'", ["display", "-p", "#{pane_id}"]),
            ("capture-pane -p -S - (200x50, 3000 lines)", ["capture-pane", "-p", "-t", "0",
                                                          "-S", "-"]),
            (f"list-windows -F ... ({WINDOWS} windows)", ["list-windows", "-F", LIST_FORMAT]),
            ("send-keys of 1 KiB", ["send-keys", "-t", "1", "-l", KEYS]),
        ]
        results = []
        for name, args in cases:
            ours, theirs = [link, *args], tmux + args
            a = subprocess.run(ours, env=env, capture_output=True, check=True).stdout
            b = subprocess.run(theirs, env=env, capture_output=True, check=True).stdout
            same = "same output" if a == b else f"outputs differ ({len(a)} and {len(b)} bytes)"
            measure(ours, env, RUNS)  # warm both caches before the measured rounds
            measure(theirs, env, RUNS)
            m_ours, m_theirs = measure(ours, env, RUNS), measure(theirs, env, RUNS)
            ratio = m_ours[1] / m_theirs[1]
            results.append(ratio)
            print(f"{name}: {same}", flush=True)
            for side, m in (("  shim", m_ours), ("  tmux 3.3a", m_theirs)):
                print(f"{side:12} mean {m[0]*1e3:.2f} ms, median {m[1]*1e3:.2f} ms, "
                      f"p95 {m[2]*1e3:.2f} ms ({RUNS} runs)")
            print(f"  ratio shim/tmux (median): {ratio:.2f} -> target no slower: "
                  f"{'met' if ratio <= 1.0 else 'NOT met'}", flush=True)
    finally:
        server.stop()
        host.stop()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
