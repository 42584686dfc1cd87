#!/usr/bin/python3
"""Relayed-stream soak, all on 127.0.0.1 with a throw-away coturn and the meeting stand-in:

  every run echoes 256 MiB through two brokers meeting over coturn (`broker-probe dial`: the
  dialler's framed stream, the relay, the serving side's splice, an echo server), half-closing
  right after the last write, and checks what came back by SHA-256; then the same client
  (`broker-probe connect`, no framing) sends the same bytes through socat relaying to the same
  echo server. Target: ours at least 0.5x socat's throughput, every run.

Usage: run.py BROKER_PROBE [RUNS] [MIB]
"""
import hashlib
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import broker_util as bu  # noqa: E402
import turn_util  # noqa: E402

PROBE = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
SIZE = (int(sys.argv[3]) if len(sys.argv) > 3 else 256) << 20
LIMIT = 600


def log(msg):
    print(msg, flush=True)


def through(args, env, data):
    """Runs the probe, feeds it `data` after its first line, and collects what comes back;
    (seconds from the first byte written to the last byte read, sha256 of the bytes, count)."""
    p = subprocess.Popen([PROBE, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    err = []
    threading.Thread(target=lambda: err.append(p.stderr.read()), daemon=True).start()
    first = p.stdout.readline()
    if not first.startswith(b"connected"):
        p.kill()
        p.wait()
        raise RuntimeError(f"{args[0]} did not connect: {first!r} {err}")
    start = time.monotonic()

    def feed():
        view = memoryview(data)
        for i in range(0, len(data), 1 << 20):
            p.stdin.write(view[i:i + (1 << 20)])
        p.stdin.close()
    threading.Thread(target=feed, daemon=True).start()
    h, n = hashlib.sha256(), 0
    while True:
        chunk = p.stdout.read1(1 << 20)
        if not chunk:
            break
        h.update(chunk)
        n += len(chunk)
    took = time.monotonic() - start
    rc = p.wait(timeout=LIMIT)
    if rc != 0:
        raise RuntimeError(f"{args[0]} exited {rc}: {b''.join(err)[-2000:]!r}")
    return took, h.hexdigest(), n


def main():
    w = bu.World("relay-soak-")
    echo = bu.EchoServer()
    w.servers.append(echo)
    try:
        socat_port = w.socat_to(echo.port)
        serve_err = open(os.path.join(w.tmp, "serve.err"), "w+")
        serve = subprocess.Popen([PROBE, "serve", "--ssh-port", str(echo.port), "--admit-loopback",
                                  "--seconds", "7200"], env=bu.env_for(w.server_dir),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=serve_err, text=True)
        w.procs.append(serve)
        if serve.stdout.readline().strip() != "serving":
            raise RuntimeError("the serving broker did not connect")
        if not turn_util.wait_tcp(socat_port, time.monotonic() + 30):
            raise RuntimeError("socat did not listen")
        mib = SIZE >> 20
        met = intact = 0
        for run in range(1, RUNS + 1):
            data = os.urandom(SIZE)
            want = hashlib.sha256(data).hexdigest()
            ours, got, n = through(["dial", bu.SERVER["deviceId"], "--seconds", "120"],
                                   bu.env_for(w.dialer_dir), data)
            ok = got == want and n == SIZE
            peer, pgot, pn = through(["connect", f"127.0.0.1:{socat_port}"], os.environ, data)
            ratio = (mib / ours) / (mib / peer)
            intact += ok
            met += ratio >= 0.5
            log(f"run {run:2d}: {'intact' if ok else f'BROKEN ({n} bytes)'}; ours "
                f"{mib / ours:.0f} MiB/s, socat {mib / peer:.0f} MiB/s"
                f"{'' if pgot == want else ' (socat copy differs)'}; ratio {ratio:.2f}x")
        load = os.getloadavg()
        log(f"{intact}/{RUNS} runs intact; ratio >= 0.5x in {met}/{RUNS} runs (target: every run); "
            f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        serve_err.seek(0)
        broken = [l for l in serve_err.read().splitlines() if "broken" in l]
        if broken:
            log("serving side reported: " + " | ".join(broken[:5]))
    finally:
        w.close()


if __name__ == "__main__":
    main()
