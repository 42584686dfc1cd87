#!/usr/bin/python3
"""The pane host beside tmux 3.3a, measured in the same run on the same machine, at 200x50:

  1. time for `cat` of a 40 MB ASCII file and a 30 MB SGR-heavy file to finish in a window,
     against tmux and against a bare pty read of the same file, with the CPU time per MB of the
     pane host and of the bare reader (which the machine's load moves far less);
  2. keystroke-to-echo latency through `attach` against `tmux attach`;
  3. resident memory with 20 windows of 10,000 lines of coloured history against the tmux server
     holding the same, for lines of 200 columns (the width of the windows) and of 80 columns, in
     five rounds each, with the spread of the ratio over the rounds.

Usage: bench_panes.py PATH-TO-tandrel-halvorn [throughput|latency|memory ...] (all three when
none is named). Prints each figure, its ratio to the peer, the target and whether it is met,
with the machine's load average beside each measure; the latency is measured in five runs, each
run's medians printed with the spread of their ratios.
"""
import os
import pty
import random
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panehost import PaneHost  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
RUNS = 5
LATENCY_SAMPLES = 1000
# Keystrokes typed before the counted ones: the first after attaching pay for warming up.
LATENCY_WARMUP = 20


def log(msg):
    print(msg, flush=True)


def met(ok):
    return "met" if ok else "NOT met"


def load():
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[:3])


class Panes(PaneHost):
    def __init__(self, data):
        self.data = data
        self.env = dict(os.environ, TANDREL_HALVORN_DATA=data)
        super().__init__(BIN, self.env)

    def new_window(self, argv, **req):
        return self.call("new-window", newWindow={"argv": argv, "cols": 200, "rows": 50, **req})

    def rss_kib(self):
        return rss_kib(self.proc.pid)


class Tmux:
    def __init__(self, tmp, name="tmux.sock"):
        self.sock = os.path.join(tmp, name)
        self.base = ["tmux", "-S", self.sock, "-f", "/dev/null"]

    def run(self, *args, check=True):
        return subprocess.run(self.base + list(args), check=check, capture_output=True, text=True)

    def start(self, command):
        self.run("new-session", "-d", "-x", "200", "-y", "50", command)
        self.run("set-option", "-g", "history-limit", "10000")

    def server_pid(self):
        return int(self.run("display-message", "-p", "#{pid}").stdout.strip())

    def stop(self):
        self.run("kill-server", check=False)


def cpu_seconds(pid):
    """User and system time of a process so far, its ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def own_cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def make_files(tmp):
    rnd = random.Random(7)
    ascii_path = os.path.join(tmp, "ascii.txt")
    words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))))
             for _ in range(500)]
    with open(ascii_path, "w") as f:
        size = 0
        while size < 40_000_000:
            line = " ".join(rnd.choice(words) for _ in range(rnd.randint(5, 30))) + "\n"
            f.write(line)
            size += len(line)
    sgr_path = os.path.join(tmp, "sgr.txt")
    with open(sgr_path, "w") as f:
        size = 0
        while size < 30_000_000:
            parts = []
            for _ in range(rnd.randint(4, 16)):
                kind = rnd.randint(0, 2)
                if kind == 0:
                    sgr = f"\x1b[{rnd.choice([1, 3, 4, 7])};{30 + rnd.randint(0, 7)}m"
                elif kind == 1:
                    sgr = f"\x1b[38;5;{rnd.randint(0, 255)};48;5;{rnd.randint(0, 255)}m"
                else:
                    sgr = f"\x1b[38;2;{rnd.randint(0, 255)};{rnd.randint(0, 255)};{rnd.randint(0, 255)}m"
                parts.append(sgr + rnd.choice(words))
            line = " ".join(parts) + "\x1b[0m\n"
            f.write(line)
            size += len(line)
    return [("ascii 40 MB", ascii_path), ("sgr 30 MB", sgr_path)]


def bare_pty_read(path, fifo):
    """The same command as the windows run, under a pty that this process only drains, timed
    to the same end mark: the rate of the pty itself, with no emulator behind it."""
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("sh", ["sh", "-c", f"cat {path}; echo > {fifo}; exec sleep 100000"])
    # Opened without waiting for the writer, which comes only once cat is done.
    mark = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        while True:
            r, _, _ = select.select([fd, mark], [], [])
            if mark in r:
                break
            try:
                os.read(fd, 65536)
            except OSError:
                break
        elapsed = time.monotonic() - start
    finally:
        os.close(mark)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(fd)
    return elapsed


def wait_fifo(fifo):
    """Blocks until the window's command writes its end mark into `fifo`."""
    with open(fifo) as f:
        f.read()


def panes_cat(panes, path, fifo):
    start = time.monotonic()
    panes.new_window(["sh", "-c", f"cat {path}; echo > {fifo}"])
    wait_fifo(fifo)
    return time.monotonic() - start


def tmux_cat(tmux, path, fifo):
    start = time.monotonic()
    tmux.run("new-window", "-d", f"cat {path}; echo > {fifo}")
    wait_fifo(fifo)
    return time.monotonic() - start


def throughput(tmp, files):
    panes = Panes(os.path.join(tmp, "data"))
    tmux = Tmux(tmp)
    tmux.start("sleep 100000")
    try:
        for name, path in files:
            ours, theirs, bare = [], [], []
            fifo = os.path.join(tmp, "done.fifo")
            os.mkfifo(fifo)
            # Rounds interleave the three, each round in a new order, so a change in the
            # machine's load falls on all of them alike.
            # The CPU time the pane host and the bare reader spend on the stream: a measure that
            # a loaded machine moves far less than the times.
            cpu = {"ours": 0.0, "bare": 0.0}

            def timed_cpu(who, read_cpu, run):
                before = read_cpu()
                took = run()
                cpu[who] += read_cpu() - before
                return took

            runs = [("ours", lambda: timed_cpu("ours", lambda: cpu_seconds(panes.proc.pid),
                                               lambda: panes_cat(panes, path, fifo))),
                    ("theirs", lambda: tmux_cat(tmux, path, fifo)),
                    ("bare", lambda: timed_cpu("bare", own_cpu_seconds,
                                               lambda: bare_pty_read(path, fifo)))]
            order = random.Random(11)
            for i in range(RUNS):
                order.shuffle(runs)
                for who, run in runs:
                    {"ours": ours, "theirs": theirs, "bare": bare}[who].append(run())
            os.unlink(fifo)
            mb = os.path.getsize(path) / 1e6 * RUNS
            o, t, b = (statistics.median(x) for x in (ours, theirs, bare))
            shares = [bb / oo for oo, bb in zip(ours, bare)]
            log(f"cat {name}: pane host {o:.3f} s, tmux {t:.3f} s, bare pty {b:.3f} s "
                f"(medians of {RUNS} rounds); tmux/ours {t / o:.2f}x; rate vs bare: median "
                f"{b / o:.0%}, worst round {min(shares):.0%}, rounds "
                f"{' '.join(f'{x:.0%}' for x in shares)} (target >= 90% every round: "
                f"{met(min(shares) >= 0.9)}); CPU per MB: pane host "
                f"{cpu['ours'] * 1e3 / mb:.1f} ms, bare reader {cpu['bare'] * 1e3 / mb:.1f} ms; "
                f"{load()}")
    finally:
        tmux.stop()
        panes.stop()


class AttachedTerminal:
    """An attach command on a terminal of its own, once `ready` has appeared on it."""

    def __init__(self, argv, env, ready):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(argv[0], argv, env)
        buf = b""
        end = time.monotonic() + 10
        while ready not in buf and time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                buf += os.read(self.fd, 65536)

    def keystroke(self, ch):
        """Seconds from typing `ch` to its echo on the terminal."""
        t0 = time.perf_counter()
        os.write(self.fd, ch)
        seen = b""
        while ch not in seen:
            r, _, _ = select.select([self.fd], [], [], 2)
            if not r:
                break
            seen += os.read(self.fd, 65536)
        return time.perf_counter() - t0

    def close(self):
        os.write(self.fd, b"\x02d")
        time.sleep(0.2)
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def median_p99(samples):
    samples = sorted(samples)
    return statistics.median(samples), samples[int(len(samples) * 0.99)]


def latency_run(tmp, run):
    """One run: a fresh pane host and tmux server, both attached throughout and taking turns,
    each pair in a new order, so a change in the machine's load falls on both alike; the first
    keystrokes of each are not counted. The samples of each, in seconds."""
    panes = Panes(os.path.join(tmp, f"data-lat{run}"))
    tmux = Tmux(os.path.join(tmp, f"lat{run}"))
    terminals = []
    try:
        panes.new_window(["sh", "-c", "echo READY; exec cat"])
        tmux.start("sh -c 'echo READY; exec cat'")
        env = dict(os.environ)
        env.pop("TMUX", None)
        ours = AttachedTerminal([BIN, "attach", "0"], panes.env, b"READY")
        terminals.append(ours)
        theirs = AttachedTerminal(tmux.base + ["attach"], env, b"READY")
        terminals.append(theirs)
        samples = {ours: [], theirs: []}
        order = random.Random(13 + run)
        pair = [ours, theirs]
        for i in range(LATENCY_WARMUP + LATENCY_SAMPLES):
            ch = bytes([ord("a") + i % 26])
            order.shuffle(pair)
            for t in pair:
                took = t.keystroke(ch)
                if i >= LATENCY_WARMUP:
                    samples[t].append(took)
        return samples[ours], samples[theirs]
    finally:
        for t in terminals:
            t.close()
        tmux.stop()
        panes.stop()


def latency(tmp):
    """Keystroke to echo through attach against tmux attach: RUNS runs of LATENCY_SAMPLES
    samples each, every run's medians and their ratio (ours/tmux) beside the spread."""
    runs = []
    for run in range(RUNS):
        os.makedirs(os.path.join(tmp, f"lat{run}"))
        o, t = latency_run(tmp, run)
        runs.append((median_p99(o), median_p99(t)))
        log(f"keystroke echo run {run + 1}/{RUNS} ({LATENCY_SAMPLES} interleaved samples each): "
            f"pane host attach median {runs[-1][0][0] * 1e3:.3f} ms p99 "
            f"{runs[-1][0][1] * 1e3:.3f} ms; tmux attach median {runs[-1][1][0] * 1e3:.3f} ms "
            f"p99 {runs[-1][1][1] * 1e3:.3f} ms; ours/tmux median "
            f"{runs[-1][0][0] / runs[-1][1][0]:.2f}x; {load()}")
    medians = [o[0] / t[0] for o, t in runs]
    p99s = [o[1] / t[1] for o, t in runs]
    log(f"keystroke echo over {RUNS} runs: ours/tmux median {statistics.median(medians):.2f}x "
        f"(spread {min(medians):.2f}x..{max(medians):.2f}x: "
        f"{' '.join(f'{x:.2f}' for x in medians)}), p99 {statistics.median(p99s):.2f}x "
        f"(spread {min(p99s):.2f}x..{max(p99s):.2f}x); pane host run medians "
        f"{' '.join(f'{o[0] * 1e3:.3f}' for o, _ in runs)} ms, tmux "
        f"{' '.join(f'{t[0] * 1e3:.3f}' for _, t in runs)} ms "
        f"(target: median <= 1x in every run: {met(max(medians) <= 1)}); {load()}")


def history(cols):
    """A window's command: 10,000 lines of `cols` characters, each in a colour of its own."""
    return ("python3 -c \"import sys\n"
            "for i in range(10000):\n"
            f" sys.stdout.write(''.join('\\x1b[3%dm%s' % (c % 8, chr(97 + (i + c) % 26)) for c in range({cols})) + '\\x1b[0m\\n')\n"
            "sys.stdout.flush()\"; echo HISTORY-DONE; exec sleep 100000")


HISTORY_WINDOWS = 20
# Lines as wide as the windows, and lines of a common terminal's width in the same windows.
HISTORY_COLUMNS = [200, 80]


def memory_round(tmp, command, n):
    """Resident KiB of a fresh pane host and a fresh tmux server once both hold the history:
    (ours, empty ours, theirs, empty theirs)."""
    data = os.path.join(tmp, f"data-mem-{n}")
    panes = Panes(data)
    # A server and a data folder of its own each round: the last round's may still be ending.
    tmux = Tmux(tmp, f"tmux-mem-{n}.sock")
    try:
        tmux.start("sleep 100000")
        base_ours, base_theirs = panes.rss_kib(), rss_kib(tmux.server_pid())
        for i in range(HISTORY_WINDOWS):
            panes.new_window(["sh", "-c", command])
            tmux.run("new-window", "-d", command)
        for i in range(HISTORY_WINDOWS):
            while "HISTORY-DONE" not in panes.call("capture", index=i, capture={}):
                time.sleep(0.1)
        for w in tmux.run("list-windows", "-F", "#{window_index}").stdout.split()[1:]:
            while "HISTORY-DONE" not in tmux.run("capture-pane", "-p", "-t", w).stdout:
                time.sleep(0.1)
        return panes.rss_kib(), base_ours, rss_kib(tmux.server_pid()), base_theirs
    finally:
        tmux.stop()
        panes.stop()
        shutil.rmtree(data, ignore_errors=True)


def memory(tmp):
    for cols in HISTORY_COLUMNS:
        command = history(cols)
        rounds = [memory_round(tmp, command, f"{cols}-{i}") for i in range(RUNS)]
        ours = statistics.median(r[0] for r in rounds)
        theirs = statistics.median(r[2] for r in rounds)
        ratios = [r[0] / r[2] for r in rounds]
        log(f"memory, {HISTORY_WINDOWS} windows x 10,000 coloured {cols}-column lines: pane host "
            f"{ours / 1024:.1f} MiB (empty {statistics.median(r[1] for r in rounds) / 1024:.1f}), "
            f"tmux server {theirs / 1024:.1f} MiB (empty "
            f"{statistics.median(r[3] for r in rounds) / 1024:.1f}) (medians of {RUNS} rounds); "
            f"ours/tmux median {statistics.median(ratios):.2f}, spread {min(ratios):.2f}.."
            f"{max(ratios):.2f}, rounds {' '.join(f'{x:.2f}' for x in ratios)} "
            f"(target <= 0.5 every round: {met(max(ratios) <= 0.5)}); {load()}")


def main():
    # Items named after the binary run alone, in the order given: throughput, latency, memory.
    items = sys.argv[2:] or ["throughput", "latency", "memory"]
    tmp = tempfile.mkdtemp(prefix="bench-panes-")
    try:
        for item in items:
            if item == "throughput":
                throughput(tmp, make_files(tmp))
            elif item == "latency":
                latency(tmp)
            elif item == "memory":
                memory(tmp)
            else:
                sys.exit(f"bench_panes.py: unknown item {item!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
