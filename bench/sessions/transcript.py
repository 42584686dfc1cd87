#!/usr/bin/env python3
"""GET /agent-sessions/<id>/transcript of a 26 MiB transcript (the route returns its last
24 MiB in Base64) beside `tail -c 25165824 FILE | base64 -w0` on the same file, in one run.
Run from the release build:

    bench/sessions/transcript.py build/release

Each side runs as a program (curl for the route). Prints the median time of each over
alternating rounds and their ratio (target: the route within 1.5x the shell pipeline), then
curl's own floor: the same reply, byte for byte, sent from a file by sendfile, and the
daemon's peak resident memory after 8 such requests at once."""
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from daemon import request, stop_pane_host, wait_socket  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
CONCURRENT = 8
TAIL = 24 << 20
# A 24 MiB reply under a loaded machine; the requests at once share the daemon.
TIMEOUT = 120
SOURCE = pathlib.Path(__file__).resolve().parents[2]
STANDIN = SOURCE / "tests" / "fixtures" / "agents" / "run" / "standin"


def peak_rss_kib(pid):
    m = re.search(r"VmHWM:\s+(\d+) kB", pathlib.Path(f"/proc/{pid}/status").read_text())
    return int(m.group(1))


def send_file_to_each(listener, path):
    """A server that only sends the file: what curl alone takes to receive the reply."""
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn, open(path, "rb") as f:
            conn.recv(65536)
            conn.sendfile(f)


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
                                {"tool": "claude", "cwd": "/home/ubuntu/proj"}, timeout=TIMEOUT)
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
        status, reply = request(control, "GET", path, timeout=TIMEOUT)
        if status != 200 or len(json.loads(reply)["transcript"]) != (TAIL + 2) // 3 * 4:
            raise SystemExit(f"transcript: {status} {reply[:200]}")

        # The whole reply as the route sent it, for a server that only copies a file.
        canned = tmp / "reply"
        subprocess.run(["curl", "-sf", "-i", "-o", str(canned), "--unix-socket", str(control),
                        "http://x" + path], check=True, timeout=TIMEOUT)
        floor_sock = tmp / "floor.sock"
        floor = socket.socket(socket.AF_UNIX)
        floor.bind(str(floor_sock))
        floor.listen(4)
        threading.Thread(target=send_file_to_each, args=(floor, canned), daemon=True).start()

        route, shell, copied = [], [], []
        for _ in range(ROUNDS):
            # curl reads the reply as fast as base64 writes to /dev/null; a Python reader of
            # 32 MB would dominate what is measured.
            t = time.perf_counter()
            subprocess.run(["curl", "-sf", "-o", "/dev/null", "--unix-socket", str(control),
                            "http://x" + path], check=True, timeout=TIMEOUT)
            route.append(time.perf_counter() - t)
            t = time.perf_counter()
            subprocess.run(f"tail -c {TAIL} '{transcript}' | base64 -w0 >/dev/null", shell=True,
                           check=True)
            shell.append(time.perf_counter() - t)
            t = time.perf_counter()
            subprocess.run(["curl", "-sf", "-o", "/dev/null", "--unix-socket", str(floor_sock),
                            "http://x" + path], check=True, timeout=TIMEOUT)
            copied.append(time.perf_counter() - t)
        floor.close()
        r, s, c = statistics.median(route), statistics.median(shell), statistics.median(copied)
        print(f"medians of {ROUNDS} alternating rounds on a {transcript.stat().st_size >> 20} MiB "
              f"file")
        print(f"  GET transcript           {r * 1000:8.1f} ms")
        print(f"  tail -c | base64 -w0     {s * 1000:8.1f} ms")
        print(f"  ratio {r / s:.2f}x (target: at most 1.5x) -> "
              f"{'met' if r <= 1.5 * s else 'NOT met'}")
        print(f"  curl given the same reply by sendfile {c * 1000:5.1f} ms: the route is "
              f"{r / c:.2f}x what curl takes to receive it")

        before = peak_rss_kib(daemon.pid)
        threads = [threading.Thread(target=request, args=(control, "GET", path),
                                    kwargs={"timeout": TIMEOUT})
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
        stop_pane_host(data / "panes.sock")
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
