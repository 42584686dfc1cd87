#!/usr/bin/python3
"""The interactive exec bridge beside its peers, measured in the same run on the same machine:

  1. throughput: `cat` of a 50 MB file until the exit frame, through a real daemon's
     control.sock, against `ssh -tt` to a private OpenSSH sshd on loopback (`cat` until ssh
     exits) and against tmux 3.3a (`cat` in a window until it ends), with a bare pty read of the
     same file as the floor;
  2. key echo: one-byte input frames to `cat` and their echo, against the same through `ssh -tt`.

Usage: bench_terminals.py PATH-TO-tandrel-halvorn. Prints each figure and its ratio to the peer.
"""
import json
import os
import pathlib
import pty
import random
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
RUNS = 5
FILE_BYTES = 50_000_000
LATENCY_SAMPLES = 300
SSHD = "/usr/sbin/sshd"


def log(msg):
    print(msg, flush=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Daemon:
    """serve on a private data folder and home."""

    def __init__(self, tmp):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="bt-", dir="/tmp"))
        self.data = self.root / "data"
        self.home = self.root / "home"
        self.home.mkdir()
        self.env = dict(os.environ, TANDREL_HALVORN_DATA=str(self.data), HOME=str(self.home))
        self.proc = subprocess.Popen([BIN, "serve"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sock = str(self.data / "control.sock")
        # A loaded machine may take a while to start the daemon and its pane host.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.sock)
                s.sendall(b"GET /health HTTP/1.1\r\n\r\n")
                if s.recv(100).startswith(b"HTTP/1.1 200"):
                    s.close()
                    return
            except OSError:
                pass
            time.sleep(0.02)
        raise RuntimeError("the daemon did not answer")

    def bridge(self, body):
        s = socket.socket(socket.AF_UNIX)
        s.connect(self.sock)
        data = json.dumps(body).encode()
        s.sendall(b"POST /vms/1/exec HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
        return FrameReader(s)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(20)
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(str(self.data / "panes.sock"))
            s.sendall(b'{"op":"shutdown","force":true}\n')
            s.recv(100)
            s.close()
        except OSError:
            pass
        shutil.rmtree(self.root, ignore_errors=True)


class FrameReader:
    def __init__(self, s):
        self.s = s
        self.buf = bytearray()
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, _, rest = bytes(self.buf).partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200"):
            raise RuntimeError(head + rest)
        self.buf = bytearray(rest)

    def fill(self):
        chunk = self.s.recv(1 << 20)
        if not chunk:
            raise EOFError
        self.buf += chunk

    def frame(self):
        while len(self.buf) < 5:
            self.fill()
        kind, length = struct.unpack_from(">BI", self.buf)
        while len(self.buf) < 5 + length:
            self.fill()
        payload = bytes(self.buf[5:5 + length])
        del self.buf[:5 + length]
        return kind, payload

    def send(self, kind, payload):
        self.s.sendall(struct.pack(">BI", kind, len(payload)) + payload)


class Sshd:
    """A private sshd on a loopback port, with throw-away host and client keys."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "ssh")
        os.mkdir(self.dir, 0o700)
        key = lambda name: subprocess.run(
            ["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(self.dir, name)],
            check=True)
        key("host")
        key("client")
        shutil.copy(os.path.join(self.dir, "client.pub"), os.path.join(self.dir, "authorized"))
        self.port = free_port()
        config = os.path.join(self.dir, "sshd_config")
        with open(config, "w") as f:
            f.write(f"ListenAddress 127.0.0.1:{self.port}\nHostKey {self.dir}/host\n"
                    f"AuthorizedKeysFile {self.dir}/authorized\nPidFile {self.dir}/sshd.pid\n"
                    "UsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                    "AcceptEnv none\nPrintMotd no\nPrintLastLog no\n")
        # sshd refuses to start without its privilege-separation folder.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.02)
        self.base = ["ssh", "-F", "/dev/null", "-i", os.path.join(self.dir, "client"),
                     "-o", f"UserKnownHostsFile={self.dir}/known", "-o", "StrictHostKeyChecking=no",
                     "-o", "LogLevel=ERROR", "-p", str(self.port), "-tt", "127.0.0.1"]
        out = subprocess.run(self.base + ["echo", "ssh-ok"], capture_output=True, timeout=30,
                             stdin=subprocess.DEVNULL)
        if b"ssh-ok" not in out.stdout:
            raise RuntimeError(f"sshd did not answer: {out.stderr!r} {self.proc.stderr.read1()!r}")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Tmux:
    def __init__(self, tmp):
        self.base = ["tmux", "-S", os.path.join(tmp, "tmux.sock"), "-f", "/dev/null"]
        subprocess.run(self.base + ["new-session", "-d", "-x", "80", "-y", "24", "sleep 100000"],
                       check=True)

    def stop(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)


def make_file(tmp):
    rnd = random.Random(7)
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
             for _ in range(500)]
    path = os.path.join(tmp, "cat.txt")
    with open(path, "w") as f:
        size = 0
        while size < FILE_BYTES:
            line = " ".join(rnd.choice(words) for _ in range(rnd.randint(5, 30))) + "\n"
            f.write(line)
            size += len(line)
    return path


# Each run gives (whole time, streaming time, bytes seen). The streaming time runs from the
# first output byte to the end (the exit frame, ssh's end of output, tmux's window finishing,
# the pty's EIO): it leaves out each peer's session start, which for ssh includes the remote
# user's shell start-up files, and so compares how fast the output itself is carried.


def bridge_cat(daemon, path):
    start = time.monotonic()
    r = daemon.bridge({"interactive": True, "command": f"cat {path}"})
    got, first = 0, None
    while True:
        kind, payload = r.frame()
        if kind == 0:
            first = first or time.monotonic()
            got += len(payload)
        elif kind == 2:
            break
    end = time.monotonic()
    r.s.close()
    return end - start, end - first, got


def ssh_cat(sshd, path):
    start = time.monotonic()
    p = subprocess.Popen(sshd.base + ["cat", path], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got, first = 0, None
    while chunk := p.stdout.read1(1 << 20):
        first = first or time.monotonic()
        got += len(chunk)
    p.wait()
    end = time.monotonic()
    return end - start, end - first, got


def tmux_cat(tmux, path, started, done):
    start = time.monotonic()
    subprocess.run(tmux.base + ["new-window", "-d", f"echo > {started}; cat {path}; echo > {done}"],
                   check=True)
    with open(started) as f:
        f.read()
    first = time.monotonic()
    with open(done) as f:
        f.read()
    end = time.monotonic()
    return end - start, end - first


def bare_pty_cat(path):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("cat", ["cat", path])
    got, first = 0, None
    while True:
        try:
            chunk = os.read(fd, 1 << 20)
        except OSError:
            break
        if not chunk:
            break
        first = first or time.monotonic()
        got += len(chunk)
    os.waitpid(pid, 0)
    os.close(fd)
    end = time.monotonic()
    return end - start, end - first, got


def throughput(tmp, daemon, sshd, tmux):
    path = make_file(tmp)
    started, done = os.path.join(tmp, "started.fifo"), os.path.join(tmp, "done.fifo")
    os.mkfifo(started)
    os.mkfifo(done)
    runs = {"bridge": [], "ssh -tt": [], "tmux": [], "bare pty": []}
    for _ in range(RUNS):
        *ours, got = bridge_cat(daemon, path)
        runs["bridge"].append(ours)
        *ssh, got2 = ssh_cat(sshd, path)
        runs["ssh -tt"].append(ssh)
        runs["tmux"].append(tmux_cat(tmux, path, started, done))
        *bare, got3 = bare_pty_cat(path)
        runs["bare pty"].append(bare)
        # A pty turns each "\n" into "\r\n": every reader must have seen all of it.
        assert got == got2 == got3, (got, got2, got3)
    mb = FILE_BYTES / 1e6
    whole = {k: statistics.median(r[0] for r in v) for k, v in runs.items()}
    stream = {k: statistics.median(r[1] for r in v) for k, v in runs.items()}
    log(f"cat {mb:.0f} MB, median of {RUNS}, whole command / streaming phase:")
    for k in runs:
        log(f"  {k:9} {whole[k]:7.3f} s / {stream[k]:.3f} s ({mb / stream[k]:.0f} MB/s)")
    o = stream["bridge"]
    # Each round's bridge run beside the bare pty read of the same round.
    paired = sorted(b[1] / r[1] for r, b in zip(runs["bridge"], runs["bare pty"]))
    log(f"  streaming: ssh/bridge {stream['ssh -tt'] / o:.2f}x (target > 1), tmux/bridge "
        f"{stream['tmux'] / o:.2f}x (target > 1), rate vs bare pty {stream['bare pty'] / o:.0%} "
        f"(target >= 70%; the {RUNS} runs {paired[0]:.0%}..{paired[-1]:.0%})")
    w = whole["bridge"]
    log(f"  whole: ssh/bridge {whole['ssh -tt'] / w:.2f}x, tmux/bridge {whole['tmux'] / w:.2f}x, "
        f"rate vs bare pty {whole['bare pty'] / w:.0%}")


def bridge_echo(daemon):
    r = daemon.bridge({"interactive": True, "command": "echo READY; exec cat"})
    seen = b""
    while b"READY" not in seen:
        seen += r.frame()[1]
    samples = []
    for i in range(LATENCY_SAMPLES):
        ch = bytes([ord("a") + i % 26])
        t0 = time.perf_counter()
        r.send(0, ch)
        got = b""
        while ch not in got:
            got += r.frame()[1]
        samples.append(time.perf_counter() - t0)
    r.s.close()
    return samples


def ssh_echo(sshd):
    p = subprocess.Popen(sshd.base + ["sh", "-c", "'echo READY; exec cat'"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fd = p.stdout.fileno()
    seen = b""
    while b"READY" not in seen:
        seen += os.read(fd, 65536)
    samples = []
    for i in range(LATENCY_SAMPLES):
        ch = bytes([ord("a") + i % 26])
        t0 = time.perf_counter()
        p.stdin.write(ch)
        p.stdin.flush()
        got = b""
        while ch not in got:
            select.select([fd], [], [], 5)
            got += os.read(fd, 65536)
        samples.append(time.perf_counter() - t0)
    p.kill()
    p.wait()
    return samples


def pct(samples, q):
    s = sorted(samples)
    return s[min(len(s) - 1, int(len(s) * q))]


def latency(daemon, sshd):
    ours, theirs = bridge_echo(daemon), ssh_echo(sshd)
    o50, t50 = statistics.median(ours), statistics.median(theirs)
    log(f"key echo: bridge p50 {o50 * 1e3:.3f} ms p99 {pct(ours, 0.99) * 1e3:.3f} ms; ssh -tt "
        f"p50 {t50 * 1e3:.3f} ms p99 {pct(theirs, 0.99) * 1e3:.3f} ms; ssh/bridge p50 "
        f"{t50 / o50:.2f}x (target >= 1)")


def main():
    tmp = tempfile.mkdtemp(prefix="bench-terminals-")
    daemon = sshd = tmux = None
    try:
        daemon = Daemon(tmp)
        sshd = Sshd(tmp)
        tmux = Tmux(tmp)
        throughput(tmp, daemon, sshd, tmux)
        latency(daemon, sshd)
    finally:
        for peer in (tmux, sshd, daemon):
            if peer is not None:
                peer.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
