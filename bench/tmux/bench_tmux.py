#!/usr/bin/python3
"""`display -p` of a format with about 20 variables, nested conditionals, an s/// and a window
loop, on a pane host holding 50 windows, against tmux 3.3a's `display -p` of the same format on a
server holding the same 50 windows, measured in the same run on the same machine.

Usage: bench_tmux.py PATH-TO-tandrel-halvorn PATH-TO-tmux_format_bench. The driver is the
display path of the tmux core (connect, resolve the target, strftime, expand, print) in a
program linked like tandrel-halvorn. Prints each side's latency and the ratio."""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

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


def call(sock, op, **keys):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock)
    s.sendall((json.dumps({"op": op, **keys}) + "\n").encode())
    buf = b""
    while not buf.endswith(b"\n"):
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        buf += chunk
    s.close()
    r = json.loads(buf)
    if not r["ok"]:
        raise RuntimeError(r)
    return r.get("result")


def measure(argv, env):
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        times.append(time.perf_counter() - t0)
    times.sort()
    return statistics.mean(times), times[len(times) // 2], times[int(len(times) * 0.95)]


def main():
    top = tempfile.mkdtemp(prefix="btmux-", dir="/tmp")
    data = os.path.join(top, "data")
    env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE", "TANDREL_WINDOW")}
    env.update(TANDREL_HALVORN_DATA=data, TZ="UTC", LANG="C.UTF-8")
    sock = os.path.join(data, "panes.sock")
    host = subprocess.Popen([BIN, "panehost"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    tmux = ["tmux", "-L", "halvorn-bench-" + uuid.uuid4().hex[:10], "-f", "/dev/null"]
    try:
        for _ in range(200):
            try:
                call(sock, "hello", version=1)
                break
            except OSError:
                time.sleep(0.02)
        subprocess.run(tmux + ["new-session", "-d", "-s", "tandrel", "-n", "w0", "-x", "80",
                               "-y", "24", "sleep 600"], env=env, check=True)
        for i in range(WINDOWS):
            call(sock, "new-window", newWindow={"argv": ["sleep", "600"], "name": f"w{i}",
                                                "cols": 80, "rows": 24})
            if i:
                subprocess.run(tmux + ["new-window", "-d", "-n", f"w{i}", "sleep 600"], env=env,
                               check=True)
        call(sock, "select-window", index=0)
        ours = [DRIVER, FORMAT]
        theirs = tmux + ["display-message", "-p", FORMAT]
        a = subprocess.run(ours, env=env, capture_output=True, check=True).stdout
        b = subprocess.run(theirs, env=env, capture_output=True, check=True).stdout
        print("same output:", a == b, flush=True)
        if a != b:
            print("  core:", a.decode()[:300], "\n  tmux:", b.decode()[:300])
        measure(ours, env)  # warm both caches before the measured rounds
        measure(theirs, env)
        m_ours, m_theirs = measure(ours, env), measure(theirs, env)
        for name, m in (("tmux core", m_ours), ("tmux 3.3a", m_theirs)):
            print(f"{name:10} display -p: mean {m[0]*1e3:.2f} ms, median {m[1]*1e3:.2f} ms, "
                  f"p95 {m[2]*1e3:.2f} ms ({RUNS} runs, {WINDOWS} windows)")
        ratio = m_ours[1] / m_theirs[1]
        lists = []
        for _ in range(30):
            t0 = time.perf_counter()
            call(sock, "list", includeHidden=True)
            lists.append(time.perf_counter() - t0)
        start = measure([BIN, "version"], env)
        print(f"parts of the core's figure: pane host list of {WINDOWS} windows median "
              f"{statistics.median(lists)*1e3:.2f} ms; program start (version) median "
              f"{start[1]*1e3:.2f} ms")
        print(f"ratio core/tmux (median): {ratio:.2f} -> target no slower: "
              f"{'met' if ratio <= 1.0 else 'NOT met'}")
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, capture_output=True)
        try:
            os.unlink(os.path.join(os.environ.get("TMUX_TMPDIR") or "/tmp",
                                   f"tmux-{os.getuid()}", tmux[2]))
        except FileNotFoundError:
            pass
        try:
            call(sock, "shutdown", force=True)
        except OSError:
            pass
        try:
            host.wait(10)
        except subprocess.TimeoutExpired:
            host.kill()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
