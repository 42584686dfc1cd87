#!/usr/bin/python3
"""Peer transport figures, each beside its peer measured in the same run on this machine:

  1. bulk throughput through coturn on loopback (our allocation, data connection and splice)
     against a direct TCP loopback copy of the same bytes (target: at least 0.5x);
  2. `turn-probe splice` against `socat TCP-LISTEN:...,fork TCP:...` carrying the same bytes
     (target: no slower);
  3. STUN encode, sign and decode per second (Google Benchmark).

Usage: run.py RELAY_BENCH TURN_PROBE STUN_BENCH
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from turn_util import CREDENTIAL, USER, Coturn, free_port, wait_tcp  # noqa: E402

RELAY_BENCH, TURN_PROBE, STUN_BENCH = (os.path.abspath(a) for a in sys.argv[1:4])
RELAY_BYTES = 256 << 20
SPLICE_BYTES = 512 << 20
ROUNDS = 3


def log(msg):
    print(msg, flush=True)


def mbps(nbytes, secs):
    return nbytes / secs / 1e6


def relay_vs_direct():
    server = Coturn()
    try:
        r = subprocess.run([RELAY_BENCH, "relay", "127.0.0.1", str(server.port), USER,
                            str(RELAY_BYTES)], capture_output=True, text=True, timeout=900,
                           env=dict(os.environ, TURN_CREDENTIAL=CREDENTIAL))
    finally:
        server.stop()
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    got = dict(line.split() for line in r.stdout.splitlines())
    relay, direct = float(got["relay"]), float(got["direct"])
    ratio = direct / relay
    log(f"relay through coturn: {mbps(RELAY_BYTES, relay):.0f} MB/s; direct loopback copy: "
        f"{mbps(RELAY_BYTES, direct):.0f} MB/s; ratio {ratio:.2f}x "
        f"(target >= 0.5x: {'met' if ratio >= 0.5 else 'NOT met'})")


def push(port):
    r = subprocess.run([RELAY_BENCH, "push", str(port), str(SPLICE_BYTES)], capture_output=True,
                       text=True, timeout=600)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return float(r.stdout.split()[1])


def best_through(cmd, port):
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        if cmd[0] == TURN_PROBE:
            port = int(proc.stdout.readline().split()[1])
        elif not wait_tcp(port, time.monotonic() + 10):
            raise RuntimeError("socat did not listen")
        return min(push(port) for _ in range(ROUNDS))
    finally:
        proc.kill()
        proc.wait(timeout=10)


def splice_vs_socat():
    sink = subprocess.Popen([RELAY_BENCH, "sink"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        sink_port = int(sink.stdout.readline().split()[1])
        target = f"127.0.0.1:{sink_port}"
        ours = best_through([TURN_PROBE, "splice", "0", target], 0)
        socat_port = free_port()
        socat = best_through(["socat", f"TCP-LISTEN:{socat_port},bind=127.0.0.1,reuseaddr,fork",
                              f"TCP:{target}"], socat_port)
        direct = min(push(sink_port) for _ in range(ROUNDS))
    finally:
        sink.stdin.close()
        sink.wait(timeout=10)
    ratio = socat / ours
    log(f"turn-probe splice: {mbps(SPLICE_BYTES, ours):.0f} MB/s; socat: "
        f"{mbps(SPLICE_BYTES, socat):.0f} MB/s; direct: {mbps(SPLICE_BYTES, direct):.0f} MB/s; "
        f"splice/socat {ratio:.2f}x (target >= 1.0x: {'met' if ratio >= 1.0 else 'NOT met'})")


def stun_rates():
    r = subprocess.run([STUN_BENCH, "--benchmark_format=console"], capture_output=True,
                       text=True, timeout=300)
    log(r.stdout.strip())


if __name__ == "__main__":
    relay_vs_direct()
    splice_vs_socat()
    stun_rates()
