#!/usr/bin/env python3
"""GET /state beside GET /health on one daemon with 50 sessions in 50 stand-in agent windows,
then the CPU a daemon and its pane host use while idle with 50 windows of idle shells, beside a
tmux server holding the same 50 shells over the same minute. Run from the release build:

    bench/sessions/run.py build/release

Prints requests per second and the median and 99th percentile latency of each path at 1 and 16
connections and the ratio of the p99s (target: /state within 3x /health); then the idle CPU of
the daemon, the pane host and tmux's server from /proc (target: daemon and pane host together
at most 0.3% of one core). The load average is printed beside each figure: the machine is
shared, so only figures of the same run compare."""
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from daemon import request, stop_pane_host, wait_socket  # noqa: E402
from panehost import TmuxServer  # noqa: E402

WINDOWS = int(os.environ.get("BENCH_WINDOWS", "50"))
SECONDS = float(os.environ.get("BENCH_SECONDS", "3"))
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "60"))
# The machine is shared: the two paths alternate this many times and the medians are kept,
# so a burst of outside load does not land on one side only.
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
STATE_TARGET = 3.0
IDLE_TARGET = 0.3  # % of one core, daemon and pane host together
SOURCE = pathlib.Path(__file__).resolve().parents[2]
STANDIN = SOURCE / "tests" / "fixtures" / "agents" / "run" / "standin"
SHELL = ["bash", "--login", "-i"]  # what the daemon's new shell windows run


def load_average():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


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


class Daemon:
    """A private `serve` on a data folder of its own, and the pane host it starts."""

    def __init__(self, program, tmp, extra_env=None):
        self.data, self.home, agents = tmp / "data", tmp / "home", tmp / "agents"
        self.home.mkdir()
        agents.mkdir()
        (agents / "claude").symlink_to(STANDIN)
        self.env = dict(os.environ, TANDREL_HALVORN_DATA=str(self.data), HOME=str(self.home),
                        PATH=f"{agents}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                        HALVORN_STANDIN_MODE="quiet", **(extra_env or {}))
        self.proc = subprocess.Popen([program, "serve"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.control, self.panes = self.data / "control.sock", self.data / "panes.sock"
        wait_socket(self.control)

    def call(self, method, path, body=None):
        status, reply = request(self.control, method, path, body)
        if status != 200:
            raise SystemExit(f"{method} {path}: {status} {reply}")
        return json.loads(reply)

    def host_pid(self):
        return panes_call(self.panes, "hello")["result"]["pid"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        stop_pane_host(self.panes)


def wait_tabs(daemon, ready):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        doc = daemon.call("GET", "/state")
        tabs = doc["vms"][0]["tabs"]
        if len(tabs) == WINDOWS and all(ready(t) for t in tabs):
            return doc
        time.sleep(0.5)
    raise SystemExit("the windows never all showed")


def state_beside_health(program, tool, tmp):
    daemon = Daemon(program, tmp)
    try:
        for i in range(WINDOWS):
            (daemon.home / f"p{i}").mkdir()
            daemon.call("POST", "/agent-sessions/start",
                        {"tool": "claude", "cwd": f"/home/ubuntu/p{i}"})
        doc = wait_tabs(daemon, lambda t: "agent" in t)
        print(f"{len(doc['agentSessions'])} sessions, {WINDOWS} agent windows; "
              f"/state is {len(json.dumps(doc))} bytes")
        results = {}
        for _ in range(ROUNDS):
            for conns in (1, 16):
                for path in ("/health", "/state"):
                    results.setdefault((path, conns), []).append(
                        load(tool, daemon.control, path, conns))
        print(f"medians of {ROUNDS} alternating rounds of {SECONDS:g} s ({load_average()})")
        for (path, conns), runs in results.items():
            rate, p50, p99 = (statistics.median(r[i] for r in runs) for i in range(3))
            results[(path, conns)] = (rate, p50, p99)
            print(f"  GET {path:8s} {conns:2d} connections: {rate:8.0f} requests/s, "
                  f"p50 {p50:7.3f} ms, p99 {p99:7.3f} ms")
        for conns in (1, 16):
            ours, peer = results[("/state", conns)][2], results[("/health", conns)][2]
            print(f"  p99 at {conns:2d} connections: /state {ours:.3f} ms, /health (peer) "
                  f"{peer:.3f} ms, ratio {ours / peer:.2f} (target <= {STATE_TARGET:g})")
    finally:
        daemon.stop()


def idle_beside_tmux(program, tmp):
    (tmp / "idle").mkdir()
    daemon = Daemon(program, tmp / "idle")
    tmux = TmuxServer(dict(daemon.env, TERM="xterm-256color"))
    try:
        for _ in range(WINDOWS):
            daemon.call("POST", "/sessions/x/tab", {"action": "new"})
        tmux.run("new-session", "-d", "-x", "200", "-y", "50", "-c", str(daemon.home), *SHELL)
        for _ in range(WINDOWS - 1):
            tmux.run("new-window", "-d", "-c", str(daemon.home), *SHELL)
        wait_tabs(daemon, lambda t: True)
        tmux_pid = int(subprocess.run(tmux.args + ["display-message", "-p", "#{pid}"],
                                      env=tmux.env, capture_output=True, text=True,
                                      check=True).stdout)
        panes_windows = int(panes_call(daemon.panes, "hello")["result"]["windows"])
        tmux_windows = len(subprocess.run(tmux.args + ["list-windows"], env=tmux.env,
                                          capture_output=True, text=True,
                                          check=True).stdout.splitlines())
        time.sleep(6)  # the start-up work is done once a reconciliation has passed
        pids = {"daemon": daemon.proc.pid, "pane host": daemon.host_pid(), "tmux server": tmux_pid}
        ticks = os.sysconf("SC_CLK_TCK")
        before = {name: cpu_ticks(pid) for name, pid in pids.items()}
        start = time.monotonic()
        time.sleep(IDLE_SECONDS)
        elapsed = time.monotonic() - start
        pct = {name: (cpu_ticks(pid) - before[name]) / ticks / elapsed * 100
               for name, pid in pids.items()}
        ours = pct["daemon"] + pct["pane host"]
        peer = pct["tmux server"]
        ratio = f"{ours / peer:.2f}" if peer > 0 else "n/a (tmux used no ticks)"
        print(f"idle over {elapsed:.0f} s, {panes_windows} pane-host windows and {tmux_windows} "
              f"tmux windows of idle shells ({load_average()}):")
        print(f"  daemon {pct['daemon']:.2f}%, pane host {pct['pane host']:.2f}%, together "
              f"{ours:.2f}% of one core (target <= {IDLE_TARGET:g}%)")
        print(f"  tmux server (peer) {peer:.2f}%; ratio {ratio}")
    finally:
        tmux.stop()
        daemon.stop()


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    program = build / "cmd" / "tandrel-halvorn" / "tandrel-halvorn"
    tool = build / "bench" / "http_load" / "http_load"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hs-", dir="/tmp"))
    try:
        if os.environ.get("BENCH_PART", "all") in ("all", "state"):
            (tmp / "state").mkdir()
            state_beside_health(program, tool, tmp / "state")
        if os.environ.get("BENCH_PART", "all") in ("all", "idle"):
            idle_beside_tmux(program, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
