#!/usr/bin/python3
"""`display -p` of a format with about 20 variables, nested conditionals, an s/// and a window
loop, on a pane host holding 50 windows, against tmux 3.3a's `display -p` of the same format on a
server holding the same 50 windows, measured in the same run on the same machine.

Usage: bench_tmux.py PATH-TO-tandrel-halvorn PATH-TO-tmux_format_bench. The driver is the
display path of the tmux core (connect, resolve the target, strftime, expand, print) in a
program linked like tandrel-halvorn. Prints each side's latency and the ratio."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panehost import PaneHost, TmuxServer, measure  # noqa: E402

BIN, DRIVER = (os.path.abspath(a) for a in sys.argv[1:3])
WINDOWS = 50
RUNS = 300
FORMAT = ("#{session_name}:#{window_index}.#{pane_index} #{window_name} #{window_id} #{pane_id} "
          "#{window_width}x#{window_height} #{pane_width}x#{pane_height} #{window_active} "
          "#{pane_active} #{window_panes} #{session_windows} #{host_short} #{pane_title} "
          "#{window_layout} #{pane_dead} #{session_id} #{window_flags} "
          "#{?window_active,#{?pane_active,active-pane,inactive-pane},"
          "#{?window_zoomed_flag,zoomed,normal}} #{s/w/W/:window_name} "
          "#{W:#{window_index}:#{window_name}#{?window_active,*,} }")


def main():
    top = tempfile.mkdtemp(prefix="btmux-", dir="/tmp")
    data = os.path.join(top, "data")
    env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE", "TANDREL_WINDOW")}
    env.update(TANDREL_HALVORN_DATA=data, TZ="UTC", LANG="C.UTF-8")
    host = PaneHost(BIN, env)
    call = host.call
    server = TmuxServer(env)
    tmux = server.args
    try:
        subprocess.run(tmux + ["new-session", "-d", "-s", "tandrel", "-n", "w0", "-x", "80",
                               "-y", "24", "sleep 600"], env=env, check=True)
        for i in range(WINDOWS):
            call("new-window", newWindow={"argv": ["sleep", "600"], "name": f"w{i}",
                                         "cols": 80, "rows": 24})
            if i:
                subprocess.run(tmux + ["new-window", "-d", "-n", f"w{i}", "sleep 600"], env=env,
                               check=True)
        call("select-window", index=0)
        ours = [DRIVER, FORMAT]
        theirs = tmux + ["display-message", "-p", FORMAT]
        a = subprocess.run(ours, env=env, capture_output=True, check=True).stdout
        b = subprocess.run(theirs, env=env, capture_output=True, check=True).stdout
        print("same output:", a == b, flush=True)
        if a != b:
            print("  core:", a.decode()[:300], "\n  tmux:", b.decode()[:300])
        measure(ours, env, RUNS)  # warm both caches before the measured rounds
        measure(theirs, env, RUNS)
        m_ours, m_theirs = measure(ours, env, RUNS), measure(theirs, env, RUNS)
        for name, m in (("tmux core", m_ours), ("tmux 3.3a", m_theirs)):
            print(f"{name:10} display -p: mean {m[0]*1e3:.2f} ms, median {m[1]*1e3:.2f} ms, "
                  f"p95 {m[2]*1e3:.2f} ms ({RUNS} runs, {WINDOWS} windows)")
        ratio = m_ours[1] / m_theirs[1]
        lists = []
        for _ in range(30):
            t0 = time.perf_counter()
            call("list", includeHidden=True)
            lists.append(time.perf_counter() - t0)
        start = measure([BIN, "version"], env, RUNS)
        print(f"parts of the core's figure: pane host list of {WINDOWS} windows median "
              f"{statistics.median(lists)*1e3:.2f} ms; program start (version) median "
              f"{start[1]*1e3:.2f} ms")
        print(f"ratio core/tmux (median): {ratio:.2f} -> target no slower: "
              f"{'met' if ratio <= 1.0 else 'NOT met'}")
    finally:
        server.stop()
        host.stop()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
