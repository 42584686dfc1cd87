"""What the benchmarks that drive a private pane host beside a private tmux server share."""
import json
import os
import socket
import statistics
import subprocess
import time
import uuid


def call(sock, op, **keys):
    """One request on the pane host's socket; its result, or RuntimeError with the reply."""
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock)
    s.sendall((json.dumps({"op": op, **keys}) + "\n").encode())
    buf = b""
    while not buf.endswith(b"\n"):
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        buf += chunk
    s.close()
    r = json.loads(buf)
    if not r["ok"]:
        raise RuntimeError(r)
    return r.get("result")


def measure(argv, env, runs, check=True):
    """(mean, median, p95) in seconds of `runs` runs of argv."""
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=check)
        times.append(time.perf_counter() - t0)
    times.sort()
    return statistics.mean(times), times[len(times) // 2], times[int(len(times) * 0.95)]


class PaneHost:
    """`BIN panehost` on the data folder that env names."""

    def __init__(self, binary, env):
        self.sock = os.path.join(env["TANDREL_HALVORN_DATA"], "panes.sock")
        self.proc = subprocess.Popen([binary, "panehost"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.call("hello", version=1)
                return
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("the pane host did not start")
                time.sleep(0.02)

    def call(self, op, **keys):
        return call(self.sock, op, **keys)

    def stop(self):
        try:
            self.call("shutdown", force=True)
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class TmuxServer:
    """A tmux server of its own socket name and no configuration; `args` prefixes its commands."""

    def __init__(self, env):
        self.env = env
        self.args = ["tmux", "-L", "halvorn-bench-" + uuid.uuid4().hex[:10], "-f", "/dev/null"]

    def run(self, *args):
        subprocess.run(self.args + list(args), env=self.env, check=True)

    def stop(self):
        subprocess.run(self.args + ["kill-server"], env=self.env, capture_output=True)
        try:
            os.unlink(os.path.join(os.environ.get("TMUX_TMPDIR") or "/tmp",
                                   f"tmux-{os.getuid()}", self.args[2]))
        except FileNotFoundError:
            pass
