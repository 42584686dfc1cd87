#!/usr/bin/env python3
"""One ListDevices round trip (GET /v1/devices over HTTPS, a fresh connection each time) through
our client against curl making the same request to the same stand-in, in one run:

    bench/p2p/run_rest.py build/release/bench/p2p/p2p_rest_roundtrip tests/fixtures/p2p/control_plane.py

curl's own time_total is used, so its process start is not counted against it. Both sides trust
the same roots: ours loads the system roots plus the stand-in's certificate, curl gets one file
holding both. The two sides alternate ROUNDS times and the medians are compared (target: ours
no slower than curl)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

CALLS = int(os.environ.get("BENCH_CALLS", "50"))
SYSTEM_ROOTS = os.environ.get("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))


def main():
    ours_tool, server_script = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="halvorn-bench-rest-") as tmp:
        server = subprocess.Popen(["/usr/bin/python3", server_script, "--dir", tmp],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            hello = json.loads(server.stdout.readline())
            base = f"https://127.0.0.1:{hello['port']}"
            roots = os.path.join(tmp, "roots.pem")
            with open(roots, "wb") as out:
                for name in (SYSTEM_ROOTS, hello["ca"]):
                    with open(name, "rb") as f:
                        out.write(f.read())
            ours, theirs = [], []
            for _ in range(ROUNDS):
                out = subprocess.run([ours_tool, base, hello["ca"], str(CALLS)],
                                     capture_output=True, text=True, check=True).stdout
                ours += [float(x) for x in out.split()]
                for _ in range(CALLS):
                    out = subprocess.run(
                        ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "--cacert",
                         roots, "-H", "Accept: application/json", "-H",
                         "Authorization: Bearer tok-test", base + "/v1/devices"],
                        capture_output=True, text=True, check=True).stdout
                    theirs.append(float(out))
        finally:
            server.stdin.close()
            server.wait(timeout=10)
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"ListDevices round trip, median of {len(ours)}: ours {a * 1000:.2f} ms, "
          f"curl {b * 1000:.2f} ms, ours/curl {a / b:.2f} "
          f"({'target met' if a <= b else 'target missed'}: no slower than curl)")


if __name__ == "__main__":
    main()
