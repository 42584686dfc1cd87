#!/usr/bin/python3
"""Guarded typing beside tmux 3.3a, measured in the same run on the same machine, at 200x50:

  1. 1 KiB of text typed into a waiting stand-in agent through POST /vms/<id>/type, timed from
     the request until the whole text is on the window's screen, against `send-keys -l` of the
     same text into tmux running the same stand-in, timed until it is on tmux's screen. Both
     sides keep one connection open for their polls (the pane host's socket; a tmux control-mode
     client) and poll the joined screen as fast as they answer.
  2. The route's whole time above its sleep floor (500 + 400 + 300 ms for an agent that echoes
     at once and redraws on Enter).

Usage: bench_typing.py PATH-TO-tandrel-halvorn. Prints each figure and its ratio to the peer.
"""
import json
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

BIN = os.path.abspath(sys.argv[1])
STANDIN = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "typing" / "standin"
RUNS = 15
FLOOR_S = 1.2
TEXT_BYTES = 1024


def log(msg):
    print(msg, flush=True)


def text_of(n):
    words = []
    while len(" ".join(words)) < TEXT_BYTES:
        words.append(f"w{len(words):03d}")
    return " ".join(words)[:TEXT_BYTES - 3] + f"{n:03d}"


class Lines:
    """One persistent line-oriented socket connection."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.buf = b""

    def call(self, op, **keys):
        self.s.sendall((json.dumps({"op": op, **keys}) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise RuntimeError("pane host closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)


def post(sock, path, body):
    data = json.dumps(body).encode()
    req = (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode() + data
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(120)
    s.connect(sock)
    s.sendall(req)
    out = b""
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        out += chunk
    s.close()
    return json.loads(out.partition(b"\r\n\r\n")[2])


class Daemon:
    def __init__(self, root):
        self.data = root / "data"
        self.home = root / "home"
        self.home.mkdir()
        self.env = dict(os.environ, TANDREL_HALVORN_DATA=str(self.data), HOME=str(self.home))
        self.proc = subprocess.Popen([BIN, "serve"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.sock = str(self.data / "control.sock")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                # The daemon listens on control.sock after it has started the pane host.
                if os.path.exists(self.sock) and os.path.exists(self.data / "panes.sock"):
                    self.panes = Lines(str(self.data / "panes.sock"))
                    self.panes.call("list")
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("daemon did not start")

    def window(self):
        argv = ["bash", str(STANDIN), "echo", "/dev/null"]
        r = self.panes.call("new-window", newWindow={"argv": argv, "cwd": str(self.home),
                                                     "cols": 200, "rows": 50})
        return r["result"]["index"]

    def screen(self, index):
        return self.panes.call("capture", index=index, capture={"join": True})["result"] or ""

    def close(self):
        # The daemon's pane host outlives it by design; both are stopped here, one pid each.
        pids = []
        for proc in pathlib.Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                env = (proc / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if f"TANDREL_HALVORN_DATA={self.data}".encode() in env:
                pids.append(int(proc.name))
        for pid in pids:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass


class Tmux:
    def __init__(self, root):
        self.sock = "halvorn-typing-bench-" + uuid.uuid4().hex[:10]
        conf = root / "tmux.conf"
        conf.write_text("set -g status off\n")
        self.base = ["tmux", "-L", self.sock, "-f", str(conf)]
        subprocess.run(self.base + ["new-session", "-d", "-s", "b", "-x", "200", "-y", "50",
                                    f"bash {STANDIN} echo /dev/null"], check=True)
        self.ctl = subprocess.Popen(self.base + ["-C", "attach", "-t", "b"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, bufsize=0)
        self.command("refresh-client -C 200x50")

    def command(self, cmd):
        """One command through the control-mode client; its output lines."""
        self.ctl.stdin.write((cmd + "\n").encode())
        out, inside = [], False
        while True:
            line = self.ctl.stdout.readline().decode(errors="replace").rstrip("\n")
            if line.startswith("%begin"):
                inside = True
                continue
            if line.startswith("%end") or line.startswith("%error"):
                if inside:
                    return out
                continue
            if inside:
                out.append(line)

    def screen(self):
        return "\n".join(self.command("capture-pane -p -J -t b"))

    def send(self, text):
        quoted = text.replace("\\", "\\\\").replace("'", "\\'")
        self.command(f"send-keys -t b -l '{quoted}'")
        self.command("send-keys -t b Enter")

    def close(self):
        try:
            self.ctl.stdin.close()
        except OSError:
            pass
        self.ctl.wait(10)
        subprocess.run(self.base + ["kill-server"], capture_output=True)


def until_shown(screen, text, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if text in screen():
            return
    raise RuntimeError("text never showed")


def main():
    if shutil.which("tmux") is None:
        sys.exit("tmux is not installed")
    root = pathlib.Path(tempfile.mkdtemp(prefix="typing-bench-"))
    daemon = tmux = None
    ours, theirs, above_floor = [], [], []
    try:
        daemon = Daemon(root)
        tmux = Tmux(root)
        index = daemon.window()
        until_shown(lambda: daemon.screen(index), "ready")
        until_shown(tmux.screen, "ready")
        target = {"ref": {"index": {"_0": index}}}
        for n in range(RUNS):
            # Fresh screens each round: the last round's text must not count as shown.
            text = text_of(n)
            result = {}

            def route():
                t0 = time.monotonic()
                result["reply"] = post(daemon.sock, "/vms/local/type",
                                       {"target": target, "text": text})
                result["took"] = time.monotonic() - t0

            start = time.monotonic()
            th = threading.Thread(target=route)
            th.start()
            until_shown(lambda: daemon.screen(index), text)
            ours.append(time.monotonic() - start)
            th.join(120)
            if result["reply"].get("output") != "TANDREL_TYPE_OK":
                raise RuntimeError(f"typing failed: {result['reply']}")
            above_floor.append(result["took"] - FLOOR_S)

            start = time.monotonic()
            tmux.send(text)
            until_shown(tmux.screen, text)
            theirs.append(time.monotonic() - start)
            until_shown(tmux.screen, f"got: [{text}]")
    finally:
        if tmux:
            tmux.close()
        if daemon:
            daemon.close()
        shutil.rmtree(root, ignore_errors=True)
    ours_ms = statistics.median(ours) * 1000
    theirs_ms = statistics.median(theirs) * 1000
    log(f"1 KiB on screen: tandrel-halvorn {ours_ms:.1f} ms, tmux send-keys -l {theirs_ms:.1f} ms "
        f"(median of {RUNS}); ratio {ours_ms / theirs_ms:.2f} (target <= 1.00)")
    log(f"route above its {FLOOR_S * 1000:.0f} ms sleep floor: median "
        f"{statistics.median(above_floor) * 1000:.1f} ms, max {max(above_floor) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
