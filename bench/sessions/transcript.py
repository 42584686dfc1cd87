#!/usr/bin/env python3
"""GET /agent-sessions/<id>/transcript of a 26 MiB transcript (the route returns its last
24 MiB in Base64) beside `tail -c 25165824 FILE | base64 -w0` on the same file, in one run.
Run from the release build:

    bench/sessions/transcript.py build/release

Prints the median time of each over alternating rounds and their ratio (target: the route
within 2x the shell pipeline), then the daemon's peak resident memory after 8 such requests
at once."""
import json
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
CONCURRENT = 8
TAIL = 24 << 20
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
        s.settimeout(120)
        s.connect(str(sock))
        s.sendall(head + data)
        chunks = []
        while chunk := s.recv(1 << 20):
            chunks.append(chunk)
    out = b"".join(chunks)
    head, _, reply = out.partition(b"\r\n\r\n")
    return int(head.split()[1]), reply


def peak_rss_kib(pid):
    m = re.search(r"VmHWM:\s+(\d+) kB", pathlib.Path(f"/proc/{pid}/status").read_text())
    return int(m.group(1))


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    program = build / "cmd" / "tandrel-halvorn" / "tandrel-halvorn"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="ht-", dir="/tmp"))
    data, home, agents = tmp / "data", tmp / "home", tmp / "agents"
    (home / "proj").mkdir(parents=True)
    agents.mkdir()
    (agents / "claude").symlink_to(STANDIN)
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data), HOME=str(home),
               PATH=f"{agents}:{os.environ.get('PATH', '/usr/bin:/bin')}",
               HALVORN_STANDIN_MODE="quiet")
    daemon = subprocess.Popen([program, "serve"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    control = data / "control.sock"
    try:
        wait_socket(control)
        status, reply = request(control, "POST", "/agent-sessions/start",
                                {"tool": "claude", "cwd": "/home/ubuntu/proj"})
        if status != 200:
            raise SystemExit(f"start: {status} {reply}")
        sid = json.loads(reply)["id"]
        project = home / ".claude" / "projects" / re.sub(r"[^A-Za-z0-9]", "-", str(home / "proj"))
        project.mkdir(parents=True)
        transcript = project / "conversation.jsonl"
        with open(transcript, "wb") as f:
            line = b'{"type":"assistant","message":"' + b"x" * 200 + b'"}\n'
            while f.tell() < TAIL + (2 << 20):
                f.write(line)
        path = f"/agent-sessions/{sid}/transcript"
        status, reply = request(control, "GET", path)
        if status != 200 or len(json.loads(reply)["transcript"]) != (TAIL + 2) // 3 * 4:
            raise SystemExit(f"transcript: {status} {reply[:200]}")

        route, shell = [], []
        for _ in range(ROUNDS):
            t = time.perf_counter()
            request(control, "GET", path)
            route.append(time.perf_counter() - t)
            t = time.perf_counter()
            subprocess.run(f"tail -c {TAIL} '{transcript}' | base64 -w0 >/dev/null", shell=True,
                           check=True)
            shell.append(time.perf_counter() - t)
        r, s = statistics.median(route), statistics.median(shell)
        print(f"medians of {ROUNDS} alternating rounds on a {transcript.stat().st_size >> 20} MiB "
              f"file")
        print(f"  GET transcript           {r * 1000:8.1f} ms")
        print(f"  tail -c | base64 -w0     {s * 1000:8.1f} ms")
        print(f"  ratio {r / s:.2f}x (target: at most 2x) -> {'met' if r <= 2 * s else 'NOT met'}")

        before = peak_rss_kib(daemon.pid)
        threads = [threading.Thread(target=request, args=(control, "GET", path))
                   for _ in range(CONCURRENT)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(f"  daemon peak RSS: {before >> 10} MiB before, {peak_rss_kib(daemon.pid) >> 10} MiB "
              f"after {CONCURRENT} requests at once")
    finally:
        daemon.terminate()
        daemon.wait(timeout=30)
        panes = data / "panes.sock"
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(10)
                s.connect(str(panes))
                s.sendall(b'{"op":"shutdown","force":true}\n')
                s.shutdown(socket.SHUT_WR)
                s.recv(4096)
        except OSError:
            pass
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
