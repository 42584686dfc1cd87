#!/usr/bin/python3
"""`ps -ef` through the shim (a link named ps) with 500 processes in pane-host windows, against
procps `ps -ef` on the same host, measured in the same run on the same machine.

Usage: bench_ps.py PATH-TO-tandrel-halvorn. Prints each side's latency, the row counts and the
ratio of the medians."""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
WINDOWS = 10
PER_WINDOW = 50  # the window's shell and its background jobs
RUNS = 200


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
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    times.sort()
    return statistics.mean(times), times[len(times) // 2], times[int(len(times) * 0.95)]


def main():
    top = tempfile.mkdtemp(prefix="bps-", dir="/tmp")
    data = os.path.join(top, "data")
    link = os.path.join(top, "ps")
    os.symlink(BIN, link)
    env = {k: v for k, v in os.environ.items() if k not in ("TANDREL_WINDOW", "COLUMNS")}
    env.update(TANDREL_HALVORN_DATA=data, TZ="UTC", LANG="C.UTF-8")
    sock = os.path.join(data, "panes.sock")
    host = subprocess.Popen([BIN, "panehost"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        for _ in range(500):
            try:
                call(sock, "hello", version=1)
                break
            except OSError:
                time.sleep(0.02)
        jobs = f"for i in $(seq {PER_WINDOW - 1}); do sleep 3600 & done; wait"
        for i in range(WINDOWS):
            call(sock, "new-window", newWindow={"argv": ["bash", "-c", jobs], "name": f"w{i}"})
        want = WINDOWS * PER_WINDOW
        deadline = time.monotonic() + 120
        while len(call(sock, "proc-table") or []) < want:
            if time.monotonic() > deadline:
                raise RuntimeError("the windows' processes did not start")
            time.sleep(0.1)
        ours, theirs = [link, "-ef"], ["/usr/bin/ps", "-ef"]
        rows_ours = subprocess.run(ours, env=env, capture_output=True).stdout.count(b"\n") - 1
        rows_theirs = subprocess.run(theirs, env=env, capture_output=True).stdout.count(b"\n") - 1
        measure(ours, env)  # warm both before the measured rounds
        measure(theirs, env)
        m_ours, m_theirs = measure(ours, env), measure(theirs, env)
        for name, m, rows in (("ps shim", m_ours, rows_ours), ("procps ps", m_theirs, rows_theirs)):
            print(f"{name:10} ps -ef: mean {m[0]*1e3:.2f} ms, median {m[1]*1e3:.2f} ms, "
                  f"p95 {m[2]*1e3:.2f} ms ({RUNS} runs, {rows} rows)")
        tables = []
        for _ in range(30):
            t0 = time.perf_counter()
            call(sock, "proc-table")
            tables.append(time.perf_counter() - t0)
        print(f"part of the shim's figure: the pane host's process table of {want} processes, "
              f"median {statistics.median(tables)*1e3:.2f} ms")
        ratio = m_ours[1] / m_theirs[1]
        print(f"ratio shim/procps (median): {ratio:.2f} -> target no slower: "
              f"{'met' if ratio <= 1.0 else 'NOT met'}")
    finally:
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
