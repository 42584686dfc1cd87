#!/usr/bin/python3
"""`ps -ef` through the shim (a link named ps) with 500 processes in pane-host windows, against
procps `ps -ef` on the same host, measured in the same run on the same machine.

Usage: bench_ps.py PATH-TO-tandrel-halvorn. Prints each side's latency, the row counts and the
ratio of the medians."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panehost import PaneHost, measure  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
WINDOWS = 10
PER_WINDOW = 50  # the window's shell and its background jobs
RUNS = 200


def main():
    top = tempfile.mkdtemp(prefix="bps-", dir="/tmp")
    data = os.path.join(top, "data")
    link = os.path.join(top, "ps")
    os.symlink(BIN, link)
    env = {k: v for k, v in os.environ.items() if k not in ("TANDREL_WINDOW", "COLUMNS")}
    env.update(TANDREL_HALVORN_DATA=data, TZ="UTC", LANG="C.UTF-8")
    host = PaneHost(BIN, env)
    call = host.call
    try:
        jobs = f"for i in $(seq {PER_WINDOW - 1}); do sleep 3600 & done; wait"
        for i in range(WINDOWS):
            call("new-window", newWindow={"argv": ["bash", "-c", jobs], "name": f"w{i}"})
        want = WINDOWS * PER_WINDOW
        deadline = time.monotonic() + 120
        while len(call("proc-table") or []) < want:
            if time.monotonic() > deadline:
                raise RuntimeError("the windows' processes did not start")
            time.sleep(0.1)
        ours, theirs = [link, "-ef"], ["/usr/bin/ps", "-ef"]
        rows_ours = subprocess.run(ours, env=env, capture_output=True).stdout.count(b"\n") - 1
        rows_theirs = subprocess.run(theirs, env=env, capture_output=True).stdout.count(b"\n") - 1
        def timed(argv):
            return measure(argv, env, RUNS, check=False)

        timed(ours)  # warm both before the measured rounds
        timed(theirs)
        m_ours, m_theirs = timed(ours), timed(theirs)
        for name, m, rows in (("ps shim", m_ours, rows_ours), ("procps ps", m_theirs, rows_theirs)):
            print(f"{name:10} ps -ef: mean {m[0]*1e3:.2f} ms, median {m[1]*1e3:.2f} ms, "
                  f"p95 {m[2]*1e3:.2f} ms ({RUNS} runs, {rows} rows)")
        tables = []
        for _ in range(30):
            t0 = time.perf_counter()
            call("proc-table")
            tables.append(time.perf_counter() - t0)
        print(f"part of the shim's figure: the pane host's process table of {want} processes, "
              f"median {statistics.median(tables)*1e3:.2f} ms")
        ratio = m_ours[1] / m_theirs[1]
        print(f"ratio shim/procps (median): {ratio:.2f} -> target no slower: "
              f"{'met' if ratio <= 1.0 else 'NOT met'}")
    finally:
        host.stop()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
