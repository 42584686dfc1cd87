#!/usr/bin/python3
"""Peer broker figures, each beside its peer measured in the same run on this machine, all on
127.0.0.1 with a throw-away coturn and the meeting stand-in control plane:

  1. bulk echo through two brokers meeting over coturn (the dialler's stream, the relay, the
     serving side's splice) against socat relaying the same bytes to the same echo server
     (target: at least 0.5x);
  2. a cached-path Dial against one raw connect() to the same relayed address (target: within
     1 ms);
  3. a 1-byte round trip through the relayed leg against a direct connection (the added
     microseconds are reported).

Usage: run.py BROKER_BENCH BROKER_PROBE
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import broker_util as bu  # noqa: E402
import turn_util  # noqa: E402

BENCH, PROBE = (os.path.abspath(a) for a in sys.argv[1:3])
START_LIMIT = 120


def log(msg):
    print(msg, flush=True)


def main():
    w = bu.World("broker-bench-")
    try:
        bench_err = open(os.path.join(w.tmp, "bench.err"), "w+")
        bench = subprocess.Popen([BENCH, bu.SERVER["deviceId"]], env=bu.env_for(w.dialer_dir),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=bench_err,
                                 text=True)
        w.procs.append(bench)
        echo_port = int(bench.stdout.readline().split()[1])
        socat_port = w.socat_to(echo_port)
        serve_err = open(os.path.join(w.tmp, "serve.err"), "w+")
        serve = subprocess.Popen([PROBE, "serve", "--ssh-port", str(echo_port), "--admit-loopback",
                                  "--seconds", "900"], env=bu.env_for(w.server_dir),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=serve_err, text=True)
        w.procs.append(serve)
        if serve.stdout.readline().strip() != "serving":
            raise RuntimeError("the serving broker did not connect")
        if not turn_util.wait_tcp(socat_port, time.monotonic() + START_LIMIT):
            raise RuntimeError("socat did not listen")
        bench.stdin.write(f"go {socat_port}\n")
        bench.stdin.flush()
        out, _ = bench.communicate(timeout=900)
        if bench.returncode != 0:
            bench_err.seek(0)
            serve_err.seek(0)
            raise RuntimeError(f"broker_bench failed: {out}\n{bench_err.read()[-3000:]}\n"
                               f"serving side:\n{serve_err.read()[-3000:]}")
        got = dict(line.split(None, 1) for line in out.splitlines())
        mb = 256
        ours, peer = float(got["bulk_broker"]), float(got["bulk_socat"])
        ratio = peer / ours
        log(f"path: {got['connected'].strip()}")
        log(f"bulk echo of {mb} MiB through two brokers over coturn: {mb / ours:.0f} MiB/s; "
            f"through socat: {mb / peer:.0f} MiB/s; ratio {ratio:.2f}x "
            f"(target >= 0.5x: {'met' if ratio >= 0.5 else 'NOT met'})")
        cached, raw = float(got["dial_cached"]), float(got["dial_raw"])
        added = cached - raw
        log(f"cached-path Dial: {cached:.0f} us median; raw connect(): {raw:.0f} us; "
            f"added {added:.0f} us (target within 1000 us: "
            f"{'met' if added <= 1000 else 'NOT met'})")
        relay, direct = float(got["rtt_relay"]), float(got["rtt_direct"])
        log(f"1-byte round trip through the relayed leg: {relay:.0f} us median; direct: "
            f"{direct:.0f} us; added {relay - direct:.0f} us")
    finally:
        w.close()


if __name__ == "__main__":
    main()
