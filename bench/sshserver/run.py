#!/usr/bin/env python3
"""The embedded SSH server's control bridge against OpenSSH's sshd bridging with socat, in one
run on the same machine, both in front of the same control socket. Run from a build with the
drivers (a release build for numbers worth keeping):

    bench/sshserver/run.py build/release

Prints p50 and p99 of sequential GET /health over one multiplexed ssh connection (a new session
channel per request) through the server, through sshd + socat and with curl --unix-socket (the
floor), then the throughput of 16 MiB read as two 8 MiB replies, with the ratios. Targets:
latency at most 1.5x sshd + socat, throughput at least 1x."""
import getpass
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

REQUESTS = int(os.environ.get("BENCH_REQUESTS", "300"))
BIG = 8 * 1024 * 1024
HEALTH = b'{"status":"ok"}'


class ControlSocket:
    """Answers GET /health and GET /big (BIG bytes) on an AF_UNIX socket, one request a
    connection, as the control API does."""

    def __init__(self, path):
        self.big = bytes(range(256)) * (BIG // 256)
        self.ln = socket.socket(socket.AF_UNIX)
        self.ln.bind(str(path))
        self.ln.listen(128)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                c, _ = self.ln.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        with c:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = c.recv(4096)
                if not chunk:
                    return
                data += chunk
            body = self.big if data.startswith(b"GET /big") else HEALTH
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                      % len(body) + body)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit=30):
    end = time.time() + limit
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on port {port}")


def start_sshd(tmp, port, pub):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(tmp / "sshd_host")],
                   check=True)
    (tmp / "sshd_keys").write_text(pub)
    conf = tmp / "sshd_config"
    conf.write_text(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {tmp / 'sshd_host'}
AuthorizedKeysFile {tmp / 'sshd_keys'}
PidFile {tmp / 'sshd.pid'}
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
SetEnv SHLVL=1
LogLevel ERROR
""")
    proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", str(conf)],
                            stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc


def master(tmp, name, port, key, user):
    path = tmp / f"mux-{name}"
    base = ["ssh", "-F", "/dev/null", "-p", str(port), "-i", str(key), "-o", "IdentitiesOnly=yes",
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
            "-o", f"UserKnownHostsFile={tmp / 'known_hosts'}", "-o", f"ControlPath={path}",
            f"{user}@127.0.0.1"]
    subprocess.run(base[:-1] + ["-o", "ControlMaster=yes", "-o", "ControlPersist=yes", "-N",
                                "-f", base[-1]], check=True)
    return base


def timed(args, stdin):
    start = time.perf_counter()
    out = subprocess.run(args, input=stdin, capture_output=True, check=True).stdout
    return time.perf_counter() - start, out


def latency(args, request=b"GET /health HTTP/1.1\r\n\r\n"):
    times = []
    for _ in range(REQUESTS):
        t, out = timed(args, request)
        assert out.endswith(HEALTH), out[-200:]
        times.append(t)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def throughput(args):
    total, spent = 0, 0.0
    for _ in range(2):
        t, out = timed(args, b"GET /big HTTP/1.1\r\n\r\n")
        assert len(out.partition(b"\r\n\r\n")[2]) == BIG
        total, spent = total + BIG, spent + t
    return total / spent / 1e6


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    driver = build / "drivers" / "sshserver-drive"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="bs-", dir="/tmp"))
    user = getpass.getuser()
    procs, masters = [], []
    try:
        sock = tmp / "c.sock"
        ControlSocket(sock)
        key = tmp / "client"
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
        pub = (tmp / "client.pub").read_text()

        port = free_port()
        env = dict(os.environ, TANDREL_HALVORN_DATA=str(tmp / "data"))
        ours = subprocess.Popen([str(driver), "--user", user, "--control", str(sock), "--port",
                                 str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        procs.append(ours)
        ours.stdout.readline()
        ours.stdout.readline()
        ours.stdin.write(b"add " + pub.strip().encode() + b"\n")
        ours.stdin.flush()
        assert ours.stdout.readline().strip() == b"ok"
        sshd_port = free_port()
        procs.append(start_sshd(tmp, sshd_port, pub))

        masters = [master(tmp, "ours", port, key, user), master(tmp, "sshd", sshd_port, key, user)]
        ours_args = masters[0] + ["tandrel-fatclient/1 control"]
        peer_args = masters[1] + [f"socat - UNIX-CONNECT:{sock}"]
        curl = ["curl", "-s", "--unix-socket", str(sock), "http://x/health"]

        lo, lp = latency(ours_args)
        po, pp = latency(peer_args)
        fo, fp = latency(curl, b"")
        print(f"control bridge latency over {REQUESTS} sequential requests (p50 / p99):")
        print(f"  embedded server   {lo * 1e3:7.2f} / {lp * 1e3:7.2f} ms")
        print(f"  sshd + socat      {po * 1e3:7.2f} / {pp * 1e3:7.2f} ms")
        print(f"  curl (floor)      {fo * 1e3:7.2f} / {fp * 1e3:7.2f} ms")
        print(f"  ratio to sshd + socat: p50 {lo / po:.2f}x, p99 {lp / pp:.2f}x (target <= 1.5x)")
        to, tp = throughput(ours_args), throughput(peer_args)
        print("bridge throughput, 16 MiB as two 8 MiB replies:")
        print(f"  embedded server   {to:8.1f} MB/s")
        print(f"  sshd + socat      {tp:8.1f} MB/s")
        print(f"  ratio: {to / tp:.2f}x (target >= 1x)")
    finally:
        for m in masters:
            subprocess.run(m[:-1] + ["-O", "exit", m[-1]], capture_output=True, check=False)
        for p in procs:
            p.terminate()
            p.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
