#!/usr/bin/env python3
"""Host commands and files against their peers, measured in the same run:

    bench/hostexec/run.py build/release/cmd/tandrel-halvorn/tandrel-halvorn \
        build/release/drivers/transcripts-drive

1. one-shot exec requests per second over control.sock against bash spawned directly, in
   alternating slices (target: at least 0.5x);
2. untar of an archive of about 80,000 entries against GNU `tar -xf` (target: at most 1.5x its
   time);
3. paging a 1 GiB file with 8 MiB reads against `base64` of the file (target: at least 0.5x its
   rate);
4. the bytes a fresh tail (budget 300000) of a 2 GiB transcript reads (target: about
   2 x budget + 64 KiB at most), and what a continuation after a 1 KiB append reads, counted
   with strace.

The machine is shared: each comparison alternates its two sides ROUNDS times and takes medians.
Names after the two paths (exec, untar, paging, transcript) run only those parts."""
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
EXEC_RUNS = int(os.environ.get("BENCH_EXEC_RUNS", "300"))
EXEC_SLICES = 5
ENTRIES = int(os.environ.get("BENCH_ENTRIES", "80000"))
PAGE = 8 << 20
BUDGET = 300000


def request(sock, path, body):
    """One POST over control.sock; returns the raw reply bytes (head and body)."""
    data = json.dumps(body).encode()
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock)
    s.sendall(f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(data)}\r\n\r\n".encode()
              + data)
    chunks = []
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        chunks.append(b)
    s.close()
    return b"".join(chunks)


def body_of(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200"), head
    return json.loads(body)


class Daemon:
    def __init__(self, program, tmp):
        self.data = tempfile.mkdtemp(prefix="hb-", dir="/tmp") + "/data"
        self.home = os.path.join(tmp, "home")
        os.makedirs(self.home)
        env = dict(os.environ, TANDREL_HALVORN_DATA=self.data, HOME=self.home)
        self.sock = os.path.join(self.data, "control.sock")
        self.proc = subprocess.Popen([program, "serve"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.sock)
                s.close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the daemon never listened")

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(os.path.join(self.data, "panes.sock"))
            s.sendall(b'{"op":"shutdown","force":true}\n')
            s.close()
        except OSError:
            pass
        shutil.rmtree(os.path.dirname(self.data), ignore_errors=True)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def alternate(ours, peer):
    a, b = [], []
    for _ in range(ROUNDS):
        a.append(ours())
        b.append(peer())
    return statistics.median(a), statistics.median(b)


def bench_exec(d):
    """EXEC_RUNS requests against as many direct spawns, in EXEC_SLICES alternating slices so
    that both sides see the same load; the ratio of the totals and the spread of the slices'."""
    bash = shutil.which("bash")
    per_slice = max(1, EXEC_RUNS // EXEC_SLICES)

    def ours(body):
        def run():
            for _ in range(per_slice):
                r = body_of(request(d.sock, "/vms/1/exec", body))
                assert r["exitCode"] == 0, r
        return timed(run)

    def peer():
        def run():
            for _ in range(per_slice):
                subprocess.run([bash, "--noprofile", "--norc", "-c", "true"], check=True)
        return timed(run)

    for label, body in [("command", {"command": "true"}), ("argv", {"argv": ["true"]})]:
        slices = [(ours(body), peer()) for _ in range(EXEC_SLICES)]
        n = per_slice * EXEC_SLICES
        mine = n / sum(a for a, _ in slices)
        theirs = n / sum(b for _, b in slices)
        ratios = sorted(b / a for a, b in slices)
        print(f"exec {label:7}: {mine:8.1f} req/s   bash spawned directly: {theirs:8.1f}/s   "
              f"ratio {mine / theirs:.2f}x (slices {ratios[0]:.2f}x..{ratios[-1]:.2f}x; "
              f"target >= 0.5x) {'met' if mine >= 0.5 * theirs else 'NOT met'}")


def make_archive(path):
    """About ENTRIES entries laid out like a source tree: folders of small files."""
    rng = random.Random(1)
    blob = bytes(rng.randrange(32, 127) for _ in range(64 << 10))
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        n = 0
        folder = 0
        while n < ENTRIES:
            d = f"src/part{folder // 50:03d}/dir{folder:05d}"
            info = tarfile.TarInfo(d)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            t.addfile(info)
            n += 1
            for i in range(19):
                size = min(int(rng.expovariate(1 / 9000)), len(blob))
                info = tarfile.TarInfo(f"{d}/file{i:02d}.c")
                info.size = size
                info.mode = 0o644
                info.mtime = 1_700_000_000
                t.addfile(info, io.BytesIO(blob[:size]))
                n += 1
            folder += 1
    return n


def bench_untar(d, tmp):
    archive = os.path.join(tmp, "tree.tar")
    n = make_archive(archive)
    size = os.path.getsize(archive)
    upload = os.path.join(d.home, "up.tar")

    def ours():
        out = os.path.join(d.home, "ours")
        shutil.rmtree(out, ignore_errors=True)
        shutil.copy(archive, upload)
        subprocess.run(["sync"])
        t = timed(lambda: body_of(request(d.sock, "/vms/1/file", {"op": {
            "op": "untar", "path": "/home/ubuntu/ours", "archive": "/home/ubuntu/up.tar"}})))
        shutil.rmtree(out)
        return t

    def peer():
        out = os.path.join(tmp, "peer")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["sync"])
        t = timed(lambda: subprocess.run(["tar", "-xf", archive, "-C", out], check=True))
        shutil.rmtree(out)
        return t

    mine, theirs = alternate(ours, peer)
    print(f"untar {n} entries ({size >> 20} MiB): {mine:6.2f} s   GNU tar -xf: {theirs:6.2f} s   "
          f"ratio {mine / theirs:.2f}x (target <= 1.5x) {'met' if mine <= 1.5 * theirs else 'NOT met'}")
    os.remove(archive)


def bench_paging(d, tmp):
    path = os.path.join(d.home, "big.bin")
    with open(path, "wb") as f:
        for _ in range(64):
            f.write(os.urandom(16 << 20))
    size = os.path.getsize(path)

    def ours():
        def run():
            offset = 0
            while True:
                raw = request(d.sock, "/vms/1/file", {"op": {
                    "op": "read", "path": "/home/ubuntu/big.bin", "offset": offset,
                    "length": PAGE}})
                offset += PAGE
                if raw.rfind(b'"eof":true') > 0:
                    break
            assert offset >= size
        return size / timed(run)

    def peer():
        return size / timed(lambda: subprocess.run(["base64", path], stdout=subprocess.DEVNULL,
                                                   check=True))

    mine, theirs = alternate(ours, peer)
    print(f"paging 1 GiB by 8 MiB reads: {mine / 1e6:7.1f} MB/s   base64 of the file: "
          f"{theirs / 1e6:7.1f} MB/s   ratio {mine / theirs:.2f}x (target >= 0.5x) "
          f"{'met' if mine >= 0.5 * theirs else 'NOT met'}")
    os.remove(path)


def bytes_read(drive, args, path):
    """Bytes the driver read from the transcript itself, from strace's record of its calls."""
    trace = tempfile.mktemp(prefix="hb-strace-", dir="/tmp")
    subprocess.run(["strace", "-o", trace, "-e", "trace=openat,pread64,read", drive, *args],
                   stdout=subprocess.DEVNULL, check=True)
    fd, total, calls = None, 0, 0
    with open(trace) as f:
        for line in f:
            if line.startswith("openat(") and f'"{path}"' in line:
                fd = int(line.rsplit("= ", 1)[1])
            elif fd is not None and re.match(rf"(pread64|read)\({fd},", line):
                total += int(line.rsplit("= ", 1)[1])
                calls += 1
    os.remove(trace)
    return total, calls


def bench_transcript(drive, tmp):
    path = os.path.join(tmp, "t.jsonl")
    lines = b"".join(b'{"type":"assistant","n":%d,"text":"%s"}\n' % (i, b"x" * (i % 700))
                     for i in range(20000))
    with open(path, "wb") as f:
        f.truncate((2 << 30) - len(lines))  # the old part of the transcript, never read
        f.seek(0, 2)
        f.write(lines)
    size = os.path.getsize(path)
    total, calls = bytes_read(drive, ["read", path, "", "-1", str(BUDGET), ""], path)
    out = subprocess.run([drive, "read", path, "", "-1", str(BUDGET), ""],
                         capture_output=True, check=True).stdout.split(b"\n", 3)
    end = int(out[2])
    limit = 2 * BUDGET + (64 << 10)
    print(f"fresh tail of a {size >> 30} GiB transcript, budget {BUDGET}: {total} bytes in "
          f"{calls} reads (target <= about {limit}) {'met' if total <= limit else 'NOT met'}")
    appended = b'{"type":"user","text":"%s"}\n' % (b"y" * 990)
    with open(path, "ab") as f:
        f.write(appended)
    total, calls = bytes_read(drive, ["read", path, path, str(end), str(BUDGET), ""], path)
    print(f"continuation after a {len(appended)}-byte append: {total} bytes in {calls} reads "
          f"(about what was appended: {'met' if total <= 2 * len(appended) else 'NOT met'})")
    tail, tcalls = bytes_read("/usr/bin/tail", ["-c", str(BUDGET), path], path)
    print(f"  peer tail -c {BUDGET}: {tail} bytes in {tcalls} reads")
    os.remove(path)


def main():
    program, drive = sys.argv[1], sys.argv[2]
    only = set(sys.argv[3:]) or {"exec", "untar", "paging", "transcript"}
    tmp = tempfile.mkdtemp(prefix="hb-work-")
    d = Daemon(program, tmp)
    try:
        if "exec" in only:
            bench_exec(d)
        if "untar" in only:
            bench_untar(d, tmp)
        if "paging" in only:
            bench_paging(d, tmp)
        if "transcript" in only:
            bench_transcript(drive, tmp)
    finally:
        d.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
