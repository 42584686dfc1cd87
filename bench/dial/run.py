#!/usr/bin/python3
"""SSH client and machine link figures, each beside its peer measured in the same run, all
against one OpenSSH sshd on 127.0.0.1:

  1. exec round trip on one pooled client (link-probe exec --repeat) against OpenSSH ssh with
     ControlMaster to the same sshd (target: at most 1x);
  2. a control request on a parked channel (the far side writes the verb, to the end of the
     reply) against curl --unix-socket on the same socket (reported) and against ssh over
     ControlMaster running socat to the same socket (target: at most 1.5x).

Usage: run.py LINK_PROBE
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
import sshd_util  # noqa: E402
from sshserver_util import ControlStandIn  # noqa: E402

PROBE = os.path.abspath(sys.argv[1])
sshd_util.PROBE = pathlib.Path(PROBE)
FAR = HERE.parents[1] / "tests" / "fixtures" / "machinelink" / "far_side.py"
DEVICE = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
EXECS = 300
REQUESTS = 100
REQUEST = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def ssh_base(tmp, key, port):
    return ["ssh", "-q", "-i", str(key), "-p", str(port), "-o", "StrictHostKeyChecking=no",
            "-o", f"UserKnownHostsFile={tmp}/ssh_known", "-o", "ControlMaster=auto",
            "-o", f"ControlPath={tmp}/mux", "-o", "ControlPersist=120",
            f"{sshd_util.USER}@127.0.0.1"]


def timed(args, **kw):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)
    return (time.perf_counter() - start) * 1e6


def main():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="dial-bench-"))
    data = tmp / "data"
    data.mkdir(mode=0o700)
    far = tmp / "far"
    (far / "verbs").mkdir(parents=True)
    line, _ = sshd_util.client_key(data)
    peer_key = tmp / "peer_ed25519"
    peer_line = " ".join(sshd_util.keygen(peer_key))
    sshd = sshd_util.Sshd(tmp / "sshd", [line, peer_line])
    link_sshd = sshd_util.Sshd(
        tmp / "sshd-link", [f'command="/usr/bin/python3 {FAR} {far}",no-pty {line}'])
    ctl = str(tmp / "ctl.sock")
    srv = ControlStandIn(ctl)
    try:
        # 1. exec round trips.
        out = subprocess.run([PROBE, "exec", sshd.addr, sshd_util.USER, "tandrel-peer-bench",
                              "--repeat", str(EXECS), "--", "true"], env=sshd_util.env_for(data),
                             capture_output=True, text=True, check=True)
        _, p50, p99 = out.stdout.split()
        base = ssh_base(tmp, peer_key, sshd.port)
        subprocess.run(base + ["true"], check=True)  # the master
        ssh_rtts = [timed(base + ["true"]) for _ in range(EXECS)]
        print(f"exec round trip: link-probe p50 {int(p50)} us p99 {int(p99)} us; "
              f"ssh ControlMaster p50 {int(pct(ssh_rtts, .5))} us p99 {int(pct(ssh_rtts, .99))} us;"
              f" ratio p50 {int(p50) / pct(ssh_rtts, .5):.2f}x (target <= 1x)", flush=True)

        # 2. control requests on parked channels.
        link = subprocess.Popen([PROBE, "link", link_sshd.addr, DEVICE, "Bench", sshd_util.USER,
                                 "--control", ctl], env=sshd_util.env_for(data),
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        ours = []
        for i in range(REQUESTS):
            outp = far / f"out{i}"
            tmpv = far / f"v{i}.tmp"
            tmpv.write_text(json.dumps({"verb": "control", "send": REQUEST, "out": str(outp),
                                        "timed": True}))
            os.rename(tmpv, far / "verbs" / f"v{i:05d}.json")
            deadline = time.time() + 30
            while not (far / f"out{i}.us").exists():
                if time.time() > deadline:
                    raise RuntimeError("no reply through the link")
                time.sleep(0.005)
            ours.append(float((far / f"out{i}.us").read_text()))
        link.stdin.close()
        link.wait(timeout=30)
        curl = [timed(["curl", "-s", "--unix-socket", ctl, "http://localhost/health"])
                for _ in range(REQUESTS)]
        base = ssh_base(tmp, peer_key, sshd.port)
        socat = [timed(base + [f"socat - UNIX-CONNECT:{ctl}"], input=REQUEST.encode())
                 for _ in range(REQUESTS)]
        o, c, s = pct(ours, .5), pct(curl, .5), pct(socat, .5)
        print(f"control request: parked channel p50 {int(o)} us p99 {int(pct(ours, .99))} us; "
              f"curl --unix-socket p50 {int(c)} us ({o / c:.2f}x, reported); "
              f"ssh ControlMaster + socat p50 {int(s)} us ({o / s:.2f}x, target <= 1.5x)",
              flush=True)
    finally:
        subprocess.run(ssh_base(tmp, peer_key, sshd.port)[:-1] + ["-O", "exit",
                       f"{sshd_util.USER}@127.0.0.1"], stderr=subprocess.DEVNULL)
        srv.close()
        sshd.stop()
        link_sshd.stop()
        shutil.rmtree(tmp, ignore_errors=True)


main()
