#!/usr/bin/env python3
"""Window output through the window menu of the embedded SSH server, beside the same window
attached locally and tmux 3.3a attached over OpenSSH's sshd, in one run:

    bench/sshserver/attach.py build/release/cmd/tandrel-halvorn/tandrel-halvorn

Each side types `cat FILE` (a 100 MB text file) into an idle bash at 200x50 and waits for the
marker echoed after it. Prints the median time of each and the ratios. Target: the menu at most
1.2x tmux over sshd. Also prints the CPU time the daemon spent during its own runs (its SSH
connection thread carries the window's output to the channel)."""
import getpass
import json
import os
import pathlib
import pty
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from daemon import panes_call  # noqa: E402
from run import free_port, start_sshd  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SIZE = int(os.environ.get("BENCH_ATTACH_MB", "100")) * 1000 * 1000
USER = getpass.getuser()
MARK, TYPED = b"M2ARK", "echo M$((1+1))ARK"


class Terminal:
    """A program on a pseudo terminal of 200x50; its output read as it comes."""

    def __init__(self, args, env=None):
        self.master, slave = pty.openpty()
        import fcntl
        import struct
        import termios
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.proc = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True)
        os.close(slave)
        self.seen = b""

    def send(self, text):
        os.write(self.master, text.encode() if isinstance(text, str) else text)

    def wait_for(self, want, limit=300):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            r, _, _ = select.select([self.master], [], [], 0.5)
            if not r:
                continue
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                break
            self.seen = (self.seen + chunk)[-4096:]
            if want in self.seen:
                self.seen = b""
                return
        raise SystemExit(f"bench: {want!r} never came")

    def drain(self, quiet=0.3):
        """Reads until nothing has come for `quiet` seconds: the repaint of what came before."""
        while select.select([self.master], [], [], quiet)[0]:
            try:
                if not os.read(self.master, 1 << 16):
                    break
            except OSError:
                break
        self.seen = b""

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.master)


def timed_cat(term, path):
    term.send("clear\r")
    term.drain()
    start = time.perf_counter()
    term.send(f"cat {path}; {TYPED}\r")
    term.wait_for(MARK)
    return time.perf_counter() - start


def request(sock, method, path, body):
    data = json.dumps(body).encode()
    s = socket.socket(socket.AF_UNIX)
    s.connect(str(sock))
    s.sendall(f"{method} {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(data)}\r\n\r\n"
              .encode() + data)
    out = b""
    while chunk := s.recv(65536):
        out += chunk
    s.close()
    return out


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    program = str(pathlib.Path(sys.argv[1]).resolve())
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="ba-", dir="/tmp"))
    data = tmp / "data"
    text = tmp / "text"
    line = b"the quick brown fox jumps over the lazy dog 0123456789\n"
    with open(text, "wb") as f:
        f.write(line * (SIZE // len(line)))
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(tmp / "key")],
                   check=True)
    pub = (tmp / "key.pub").read_text().strip()
    port, sshd_port = free_port(), free_port()
    # The daemon admits the login name it reports; sshd wants the real one: make them agree.
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data), TANDREL_HALVORN_SSH_PORT=str(port),
               USERNAME="", USER=USER)
    daemon = subprocess.Popen([program, "serve"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sshd = None
    try:
        sock = data / "control.sock"
        for _ in range(300):
            if sock.exists() and (data / "panes.sock").exists():
                break
            time.sleep(0.05)
        time.sleep(0.5)
        request(sock, "POST", "/remote/keys", {"key": pub})
        bash = ["bash", "--norc", "--noprofile"]
        shell_env = ["PS1=$ ", "TERM=xterm-256color", "PATH=" + os.environ["PATH"]]
        panes_call(data / "panes.sock", "new-window",
                   newWindow={"argv": bash, "env": shell_env, "cols": 200, "rows": 50})
        ssh = ["ssh", "-F", "/dev/null", "-i", str(tmp / "key"), "-o", "IdentitiesOnly=yes",
               "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
               "-o", f"UserKnownHostsFile={tmp / 'known_hosts'}", "-o", "LogLevel=ERROR", "-tt"]

        # tmux 3.3a with the same shell, attached over sshd.
        sshd = start_sshd(tmp, sshd_port, pub + "\n")
        tmux_sock = tmp / "tmux.sock"
        subprocess.run(["tmux", "-S", str(tmux_sock), "-f", "/dev/null", "new-session", "-d",
                        "-x", "200", "-y", "50", "env", *shell_env, *bash], check=True)

        def menu():
            t = Terminal(ssh + ["-p", str(port), f"{USER}@127.0.0.1"])
            t.wait_for(b"Ctrl-B d detaches")
            t.send("\r")
            time.sleep(0.5)
            return t

        def local():
            t = Terminal([program, "attach", "0"], env=env)
            time.sleep(0.5)
            return t

        def tmux():
            t = Terminal(ssh + ["-p", str(sshd_port), f"{USER}@127.0.0.1", "tmux", "-S",
                                str(tmux_sock), "attach"])
            time.sleep(0.5)
            return t

        results = {"menu": [], "local": [], "tmux": []}
        daemon_cpu = []
        for _ in range(ROUNDS):
            for name, start in (("menu", menu), ("local", local), ("tmux", tmux)):
                term = start()
                try:
                    before = cpu_seconds(daemon.pid)
                    results[name].append(timed_cat(term, text))
                    if name == "menu":
                        daemon_cpu.append(cpu_seconds(daemon.pid) - before)
                finally:
                    term.close()
        m, l, t = (statistics.median(results[k]) for k in ("menu", "local", "tmux"))
        print(f"load average: {os.getloadavg()[0]:.2f} (figures are for a quiet machine, load < 2)")
        print(f"cat of {SIZE // 1000000} MB: window menu over ssh {m:6.2f} s   local attach "
              f"{l:6.2f} s   tmux over sshd {t:6.2f} s")
        print(f"ratio to tmux over sshd {m / t:.2f}x (target <= 1.2x) "
              f"{'met' if m <= 1.2 * t else 'NOT met'}; to local attach {m / l:.2f}x; daemon CPU "
              f"during a menu run {statistics.median(daemon_cpu):.2f} s")
    finally:
        daemon.terminate()
        daemon.wait()
        subprocess.run(["tmux", "-S", str(tmp / "tmux.sock"), "kill-server"],
                       stderr=subprocess.DEVNULL)
        if sshd:
            sshd.kill()
            sshd.wait()
        panes = data / "panes.sock"
        if panes.exists():
            try:
                panes_call(panes, "shutdown", force=True)
            except (OSError, ValueError):
                pass
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
