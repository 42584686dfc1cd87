#!/usr/bin/python3
"""Start-up of the short-lived roles against their peers, in one run on the same machine, the
two sides of each pair run in turn (A B A B ...) so that outside load falls on both:

  version              against  tmux -V
  __tmux -V            against  tmux -V
  ps --version (link)  against  procps ps --version
  ctl health           against  curl --unix-socket, the same GET /health
  __hook working       against  curl --unix-socket, the same POST /halvorn/hook

The program runs a private daemon (`serve`, with its pane host and one window) for the runs
that talk to it. Each run is timed from spawn to reaping; CPU time and page faults are the
child's own (wait4). Printed per pair: each side's median wall time, CPU time and page faults
with the 10th-90th percentile spread, and the medians of the per-pair ratios with the targets
(version and __tmux -V at most 1.2x tmux -V in wall time and page faults; ctl health and
__hook at most 0.5x curl in wall time).

Usage: bench_startup.py PATH-TO-tandrel-halvorn [RUNS]"""
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from daemon import request, stop_pane_host, wait_socket  # noqa: E402
from panehost import call  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 300
WARMUP = 20
HOOK_INPUT = b'{"session_id":"4B2C","hook_event_name":"PreToolUse","tool_name":"Bash"}'


def run_once(argv, env, stdin_path):
    """(wall s, CPU s, page faults, exit status) of one run, output thrown away."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    t0 = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions)
    _, status, ru = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_minflt + ru.ru_majflt, os.waitstatus_to_exitcode(status)


def spread(xs):
    xs = sorted(xs)
    return xs[len(xs) // 10], xs[len(xs) * 9 // 10]


def pair(name, ours, theirs, env, stdin_path, targets):
    """Runs both sides in turn and prints the figures; returns the ratios that have targets."""
    for _ in range(WARMUP):
        run_once(ours, env, stdin_path)
        run_once(theirs, env, stdin_path)
    a, b = [], []
    for _ in range(RUNS):
        a.append(run_once(ours, env, stdin_path))
        b.append(run_once(theirs, env, stdin_path))
    codes = {r[3] for r in a}, {r[3] for r in b}
    print(f"{name}  (exit codes {sorted(codes[0])} and {sorted(codes[1])}, {RUNS} pairs)")
    for side, rs in (("ours", a), (os.path.basename(theirs[0]), b)):
        wall = [r[0] * 1e3 for r in rs]
        cpu = [r[1] * 1e3 for r in rs]
        faults = [r[2] for r in rs]
        lo, hi = spread(wall)
        print(f"  {side:8} wall {statistics.median(wall):6.2f} ms ({lo:.2f}-{hi:.2f})  "
              f"cpu {statistics.median(cpu):6.2f} ms  faults {statistics.median(faults):5.0f} "
              f"({spread(faults)[0]}-{spread(faults)[1]})")
    figures = {
        "wall": statistics.median(x[0] / y[0] for x, y in zip(a, b)),
        "cpu": statistics.median((x[1] or 1e-6) / (y[1] or 1e-6) for x, y in zip(a, b)),
        "faults": statistics.median(x[2] / y[2] for x, y in zip(a, b)),
    }
    line = "  ratio ours/peer (median of pairs): " + ", ".join(
        f"{k} {v:.2f}" for k, v in figures.items())
    print(line)
    for key, limit in targets.items():
        verdict = "met" if figures[key] <= limit else "NOT met"
        print(f"  target {key} <= {limit}: {verdict}")
    print(flush=True)


def main():
    top = pathlib.Path(tempfile.mkdtemp(prefix="bsu-", dir="/tmp"))
    data, home = top / "data", top / "home"
    home.mkdir()
    ps_link = top / "ps"
    os.symlink(BIN, ps_link)
    stdin_path = top / "input.json"
    stdin_path.write_bytes(HOOK_INPUT)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TMUX", "TANDREL_")) and k != "COLUMNS"}
    env.update(TANDREL_HALVORN_DATA=str(data), HOME=str(home), LANG="C.UTF-8")
    daemon = subprocess.Popen([BIN, "serve"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    control = data / "control.sock"
    try:
        wait_socket(control)
        wait_socket(data / "panes.sock")
        # A window for ps to list and the hook to report on.
        window = call(str(data / "panes.sock"), "new-window",
                      newWindow={"argv": ["sleep", "3600"], "name": "w"})["index"]
        hook_env = dict(env, TANDREL_WINDOW=str(window), TMUX_PANE="%0")
        report = {"window": window, "pane": "%0", "state": "working", "agentSession": "4B2C"}
        status, _ = request(control, "POST", "/halvorn/hook", report)
        if status != 200:
            raise SystemExit(f"the daemon answers the hook report with {status}")
        curl = ["curl", "-s", "--unix-socket", str(control)]
        with open("/proc/loadavg") as f:
            print("load average before:", " ".join(f.read().split()[:3]), flush=True)
        tmux_v = ["tmux", "-V"]
        pair("version", [BIN, "version"], tmux_v, env, stdin_path, {"wall": 1.2, "faults": 1.2})
        pair("__tmux -V", [BIN, "__tmux", "-V"], tmux_v, env, stdin_path,
             {"wall": 1.2, "faults": 1.2})
        pair("ps --version", [str(ps_link), "--version"], ["/usr/bin/ps", "--version"], env,
             stdin_path, {})
        pair("ctl health", [BIN, "ctl", "health"], curl + ["http://localhost/health"], env,
             stdin_path, {"wall": 0.5})
        pair("__hook working", [BIN, "__hook", "working"],
             curl + ["-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                     json.dumps(report, separators=(",", ":")),
                     "http://localhost/halvorn/hook"],
             hook_env, stdin_path, {"wall": 0.5})
        with open("/proc/loadavg") as f:
            print("load average after:", " ".join(f.read().split()[:3]))
    finally:
        daemon.send_signal(signal.SIGTERM)
        try:
            daemon.wait(20)
        except subprocess.TimeoutExpired:
            daemon.kill()
        stop_pane_host(data / "panes.sock")
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
