#!/usr/bin/env python3
"""GET /state beside GET /health on one daemon with 50 sessions in 50 stand-in agent windows,
then the CPU the daemon and its pane host use while idle with them. Run from the release build:

    bench/sessions/run.py build/release

Prints requests per second and the median and 99th percentile latency of each path at 1 and 16
connections, the ratio of the p99s (target: /state within 5x /health), and the idle CPU of the
two processes over whole 5 s ticks (target: under 1% of one core)."""
import json
import os
import pathlib
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

WINDOWS = int(os.environ.get("BENCH_WINDOWS", "50"))
SECONDS = float(os.environ.get("BENCH_SECONDS", "3"))
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "60"))
# The machine is shared: the two paths alternate this many times and the medians are kept,
# so a burst of outside load does not land on one side only.
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SOURCE = pathlib.Path(__file__).resolve().parents[2]
STANDIN = SOURCE / "tests" / "fixtures" / "agents" / "run" / "standin"


def wait_socket(path, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(path))
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {path}")


def request(sock, method, path, body=None):
    data = b"" if body is None else json.dumps(body).encode()
    head = (f"{method} {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(data)}\r\n"
            "Connection: close\r\n\r\n").encode()
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(60)
        s.connect(str(sock))
        s.sendall(head + data)
        out = b""
        while chunk := s.recv(65536):
            out += chunk
    head, _, reply = out.partition(b"\r\n\r\n")
    return int(head.split()[1]), json.loads(reply)


def panes_call(sock, op):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(str(sock))
        s.sendall(json.dumps({"op": op}).encode() + b"\n")
        s.shutdown(socket.SHUT_WR)
        out = b""
        while chunk := s.recv(65536):
            out += chunk
    return json.loads(out.split(b"\n", 1)[0])


def load(tool, sock, path, conns):
    out = subprocess.run([tool, str(sock), path, str(conns), str(SECONDS)], capture_output=True,
                         text=True, check=True).stdout.split()
    rate, p50, p99, failed = float(out[0]), float(out[1]), float(out[2]), int(out[3])
    if failed:
        print(f"  ({failed} failed requests on {path} at {conns} connections)")
    return rate, p50, p99


def cpu_ticks(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def stop_pane_host(path):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(str(path))
            s.sendall(b'{"op":"shutdown","force":true}\n')
            s.shutdown(socket.SHUT_WR)
            s.recv(4096)
    except OSError:
        return
    deadline = time.monotonic() + 10
    while path.exists() and time.monotonic() < deadline:
        time.sleep(0.05)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    program = build / "cmd" / "tandrel-halvorn" / "tandrel-halvorn"
    tool = build / "bench" / "sessions" / "state_load"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hs-", dir="/tmp"))
    data, home, agents = tmp / "data", tmp / "home", tmp / "agents"
    home.mkdir()
    agents.mkdir()
    (agents / "claude").symlink_to(STANDIN)
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data), HOME=str(home),
               PATH=f"{agents}:{os.environ.get('PATH', '/usr/bin:/bin')}",
               HALVORN_STANDIN_MODE="quiet")
    daemon = subprocess.Popen([program, "serve"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    control, panes = data / "control.sock", data / "panes.sock"
    try:
        wait_socket(control)
        for i in range(WINDOWS):
            (home / f"p{i}").mkdir()
            status, reply = request(control, "POST", "/agent-sessions/start",
                                    {"tool": "claude", "cwd": f"/home/ubuntu/p{i}"})
            if status != 200:
                raise SystemExit(f"start {i}: {status} {reply}")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            doc = request(control, "GET", "/state")[1]
            tabs = doc["vms"][0]["tabs"]
            if len(tabs) == WINDOWS and all("agent" in t for t in tabs):
                break
            time.sleep(0.5)
        else:
            raise SystemExit("the stand-in agents never all showed")
        print(f"{len(doc['agentSessions'])} sessions, {len(tabs)} agent windows; "
              f"/state is {len(json.dumps(doc))} bytes")

        results = {}
        for _ in range(ROUNDS):
            for conns in (1, 16):
                for path in ("/health", "/state"):
                    results.setdefault((path, conns), []).append(load(tool, control, path, conns))
        print(f"medians of {ROUNDS} alternating rounds of {SECONDS:g} s")
        for (path, conns), runs in results.items():
            rate, p50, p99 = (statistics.median(r[i] for r in runs) for i in range(3))
            results[(path, conns)] = (rate, p50, p99)
            print(f"  GET {path:8s} {conns:2d} connections: {rate:8.0f} requests/s, "
                  f"p50 {p50:7.3f} ms, p99 {p99:7.3f} ms")
        for conns in (1, 16):
            ratio = results[("/state", conns)][2] / results[("/health", conns)][2]
            print(f"  p99 /state / /health at {conns:2d} connections: {ratio:.2f} (target <= 5)")

        host_pid = panes_call(panes, "hello")["result"]["pid"]
        time.sleep(6)  # the requests above leave nothing behind once a tick has passed
        ticks = os.sysconf("SC_CLK_TCK")
        before = {p: cpu_ticks(p) for p in (daemon.pid, host_pid)}
        start = time.monotonic()
        time.sleep(IDLE_SECONDS)
        elapsed = time.monotonic() - start
        used = {p: (cpu_ticks(p) - before[p]) / ticks for p in before}
        total = sum(used.values()) / elapsed * 100
        print(f"idle over {elapsed:.0f} s with {WINDOWS} agent windows: daemon "
              f"{used[daemon.pid] / elapsed * 100:.2f}%, pane host "
              f"{used[host_pid] / elapsed * 100:.2f}%, together {total:.2f}% of one core "
              f"(target < 1%)")
    finally:
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(20)
        stop_pane_host(panes)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
