#!/usr/bin/env python3
"""GET /halvorn/status against GET /health on the same private daemon in one run, with 20
windows open in its pane host, as the tray and the flyout poll it:

    bench/halvorn_status/run.py build/release/cmd/tandrel-halvorn/tandrel-halvorn

Prints p50 and p99 of both, sequential requests on fresh connections, the spread of each
side's p99 over the rounds, and the ratio of the p99s (target <= 3)."""
import json
import os
import pathlib
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from daemon import panes_call, request, stop_pane_host, wait_socket  # noqa: E402

WINDOWS = 20
REQUESTS = int(os.environ.get("BENCH_REQUESTS", "2000"))
# The machine is shared: the two sides alternate in rounds and each side's figures are the
# medians over the rounds, so a burst of outside load does not land on one side only.
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))


def latencies(sock, path, n):
    out = []
    for _ in range(n):
        start = time.perf_counter()
        status, _ = request(sock, "GET", path)
        out.append(time.perf_counter() - start)
        if status != 200:
            raise SystemExit(f"{path} answered {status}")
    return out


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    program = pathlib.Path(sys.argv[1]).resolve()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hs-", dir="/tmp"))
    data = tmp / "data"
    data.mkdir()
    # No update checks and no network: the document is built from local state only.
    (data / "settings.json").write_text(json.dumps({"updateFeed": ""}))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data), TANDREL_HALVORN_SSH_PORT=str(port))
    daemon = subprocess.Popen([program, "serve"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    control, panes = data / "control.sock", data / "panes.sock"
    try:
        wait_socket(control)
        wait_socket(panes)
        for i in range(WINDOWS):
            reply = panes_call(panes, "new-window",
                               newWindow={"argv": ["sleep", "3600"], "name": f"w{i}"})
            if "error" in reply:
                raise SystemExit(f"new-window: {reply}")
        status, body = request(control, "GET", "/halvorn/status")
        doc = json.loads(body)
        if status != 200 or doc["windows"] != WINDOWS:
            raise SystemExit(f"status: {status} {body[:200]!r}")
        latencies(control, "/halvorn/status", 100)  # warm-up
        per = REQUESTS // ROUNDS
        rounds = {"/health": [], "/halvorn/status": []}
        for _ in range(ROUNDS):
            for path in rounds:
                rounds[path].append(latencies(control, path, per))
        fig = {path: (statistics.median(pct(r, 0.5) for r in rs),
                      statistics.median(pct(r, 0.99) for r in rs))
               for path, rs in rounds.items()}
        print(f"{WINDOWS} windows; {ROUNDS} alternating rounds of {per} sequential requests each; "
              f"medians over the rounds; load average {os.getloadavg()[0]:.2f}")
        for path, (p50, p99) in fig.items():
            spread = sorted(pct(r, 0.99) * 1000 for r in rounds[path])
            print(f"  GET {path:16s} p50 {p50 * 1000:7.3f} ms   p99 {p99 * 1000:7.3f} ms   "
                  f"(p99 of the rounds {spread[0]:.3f} to {spread[-1]:.3f} ms)")
        ratio = fig["/halvorn/status"][1] / fig["/health"][1]
        print(f"status p99 / health p99: {ratio:.2f} (target <= 3.00)")
    finally:
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(20)
        stop_pane_host(panes)
        subprocess.run(["rm", "-rf", str(tmp)])


if __name__ == "__main__":
    main()
