#!/usr/bin/env python3
"""GET /health over control.sock against nginx on a Unix socket, and `ctl health` against curl,
all in one run on the same machine. Run from the release build:

    bench/control/run.py build/release

Prints requests per second at 1, 16 and 64 connections, nginx at 16, wall times of ctl and curl,
and the ratios (targets: ctl no slower than curl; the daemon at least half nginx's rate)."""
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
from daemon import stop_pane_host, wait_socket  # noqa: E402

HEALTH = ('{"status":"ok","service":"tandrel-halvorn","debugEnabled":false,'
          '"hostOS":"linux","hostAPI":2}')
SECONDS = float(os.environ.get("BENCH_SECONDS", "3"))
CLI_RUNS = int(os.environ.get("BENCH_CLI_RUNS", "100"))
# The machine is shared: each comparison alternates its two sides this many times and takes
# the medians, so a burst of outside load does not land on one side only.
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))


def load(tool, sock, conns):
    out = subprocess.run([tool, str(sock), "/health", str(conns), str(SECONDS)],
                         capture_output=True, text=True, check=True).stdout.split()
    rate, failed = float(out[0]), int(out[3])
    if failed:
        print(f"  ({failed} failed requests at {conns} connections)")
    return rate


def wall(cmd, env):
    start = time.perf_counter()
    for _ in range(CLI_RUNS):
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
    return (time.perf_counter() - start) / CLI_RUNS


def start_nginx(tmp):
    sock = tmp / "nginx.sock"
    conf = tmp / "nginx.conf"
    conf.write_text(f"""
daemon off;
worker_processes auto;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  keepalive_timeout 0;
  server {{
    listen unix:{sock};
    location = /health {{ default_type application/json; return 200 '{HEALTH}'; }}
  }}
}}
""")
    cmd = ["nginx", "-c", str(conf), "-p", str(tmp)]
    if os.geteuid() == 0:
        cmd += ["-g", "user root;"]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_socket(sock)
    return proc, sock


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    program = build / "cmd" / "tandrel-halvorn" / "tandrel-halvorn"
    tool = build / "bench" / "http_load" / "http_load"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hb-", dir="/tmp"))
    data = tmp / "data"
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data))
    daemon = subprocess.Popen([program, "serve"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nginx = None
    try:
        control = data / "control.sock"
        wait_socket(control)
        nginx, nginx_sock = start_nginx(tmp)

        rates = {1: [], 16: [], 64: []}
        nginx16, ctl, curl = [], [], []
        for _ in range(ROUNDS):
            for n in rates:
                rates[n].append(load(tool, control, n))
            nginx16.append(load(tool, nginx_sock, 16))
            ctl.append(wall([program, "ctl", "health"], env))
            curl.append(wall(["curl", "-s", "--unix-socket", str(control), "http://x/health"],
                             env))
        rates = {n: statistics.median(r) for n, r in rates.items()}
        nginx16, ctl, curl = (statistics.median(x) for x in (nginx16, ctl, curl))

        print(f"medians of {ROUNDS} alternating rounds of {SECONDS:g} s")
        print("daemon GET /health (requests/s):")
        for n, r in rates.items():
            print(f"  {n:3d} connections: {r:10.0f}")
        print(f"nginx  GET /health at 16 connections: {nginx16:10.0f} requests/s")
        print(f"daemon / nginx at 16 connections: {rates[16] / nginx16:.2f} (target >= 0.50)")
        print(f"ctl health: {ctl * 1000:.2f} ms, curl --unix-socket: {curl * 1000:.2f} ms "
              f"(each the mean of {CLI_RUNS} runs)")
        print(f"ctl / curl wall time: {ctl / curl:.2f} (target <= 1.00)")
    finally:
        if nginx:
            nginx.send_signal(signal.SIGQUIT)
            nginx.wait(10)
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(20)
        stop_pane_host(data / "panes.sock")
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
