#!/usr/bin/python3
"""Agent detection and transcript search beside their peers, measured in the same run:

  1. `agents-drive scan` over five stand-in agents whose --version takes 0.1 to 0.5 s, against
     running the slowest one's --version alone (target <= 1.2x; the sum of the five would be
     3x);
  2. the Codex locator's search by session id over 20,000 rollouts
     (`transcripts-drive locate codex ...`), against `find` over the same tree (target <= 2x).

Usage: bench_agents.py PATH-TO-agents-drive PATH-TO-transcripts-drive. Prints each median and
its ratio to the peer.
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

AGENTS_DRIVE = os.path.abspath(sys.argv[1])
TRANSCRIPTS_DRIVE = os.path.abspath(sys.argv[2])
RUNS = 7
PROBE_SECONDS = {"claude": 0.1, "codex": 0.2, "grok": 0.3, "kimi": 0.4, "omp": 0.5}
ROLLOUTS = 20_000
ID = "0f8fad5b-d9cb-469f-a165-70867728950e"


def median_wall(argv, env):
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def report(name, subject, peer, peer_name, target):
    ratio = subject / peer
    verdict = "met" if ratio <= target else "NOT met"
    print(f"{name}: {subject * 1000:.1f} ms; {peer_name}: {peer * 1000:.1f} ms; "
          f"ratio {ratio:.2f} (target <= {target}: {verdict})", flush=True)


def bench_scan(root):
    bin_dir = root / "agents"
    bin_dir.mkdir()
    for tool, seconds in PROBE_SECONDS.items():
        p = bin_dir / tool
        p.write_text(f"#!/bin/sh\nsleep {seconds}\necho '{tool} 1.0.{int(seconds * 10)}'\n")
        p.chmod(0o755)
    home = root / "scan-home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home), PATH=f"{bin_dir}:/usr/bin:/bin",
               TANDREL_HALVORN_DATA=str(root / "data"))
    slowest = max(PROBE_SECONDS, key=PROBE_SECONDS.get)
    peer = median_wall([str(bin_dir / slowest), "--version"], env)
    subject = median_wall([AGENTS_DRIVE, "scan"], env)
    print(f"scan: sum of the five probes {sum(PROBE_SECONDS.values()) * 1000:.0f} ms")
    report("scan", subject, peer, f"slowest --version ({slowest})", 1.2)


def bench_codex_id(root):
    home = root / "codex-home"
    sessions = home / ".codex" / "sessions"
    per_day = 100
    for i in range(ROLLOUTS):
        day = sessions / "2025" / f"{i // (per_day * 28) + 1:02d}" / f"{i // per_day % 28 + 1:02d}"
        if i % per_day == 0:
            day.mkdir(parents=True)
        sid = ID if i == ROLLOUTS // 2 else f"{i:08x}-0000-4000-8000-000000000000"
        (day / f"rollout-2025-01-01T00-00-00-{sid}.jsonl").write_bytes(b'{"cwd":"/w"}\n')
    env = dict(os.environ, HOME=str(home))
    locate = [TRANSCRIPTS_DRIVE, "locate", "codex", "/w", "", ID, "0"]
    find = ["find", str(sessions), "-name", f"*{ID}.jsonl"]
    found = subprocess.run(locate, env=env, capture_output=True, check=True).stdout.split(b"\n")[0]
    assert found.endswith(f"{ID}.jsonl".encode()), found
    median_wall(find, env)  # warm the folder cache for both
    peer = median_wall(find, env)
    subject = median_wall(locate, env)
    report(f"codex id search over {ROLLOUTS} rollouts", subject, peer, "find", 2.0)


def main():
    root = pathlib.Path(tempfile.mkdtemp(prefix="halvorn-bench-agents-"))
    try:
        bench_scan(root)
        bench_codex_id(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
