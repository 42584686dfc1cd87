"""A throw-away coturn on 127.0.0.1 for the peer-transport tests, and the turn-probe driver."""
import os
import pathlib
import queue
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from daemon_util import end_process

BUILD = os.environ.get("HALVORN_BUILD", "")
PROBE = os.path.join(BUILD, "drivers", "turn-probe")
USER = "alice"
CREDENTIAL = "wonderland-" + str(random.randrange(1 << 30))
REALM = "relay.test"
START_TRIES = 5
READY_SECONDS = 20


def free_port(kind=socket.SOCK_STREAM):
    """A port the kernel just handed out (TCP and UDP both free), released for the caller."""
    while True:
        with socket.socket(socket.AF_INET, kind) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                u.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue


def make_cert(folder, names="DNS:localhost"):
    """A self-signed certificate for `names`; returns (cert, key) paths."""
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=" + names,
         "-keyout", str(key), "-out", str(cert)],
        check=True, capture_output=True, timeout=60)
    return cert, key


def wait_tcp(port, deadline, host="127.0.0.1"):
    while time.monotonic() < deadline:
        try:
            socket.create_connection((host, port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Coturn:
    """coturn with long-term credentials, loopback peers allowed, TCP and TLS listeners, listening
    and relaying on `ip`."""

    def __init__(self, tcp=True, extra=(), ip="127.0.0.1"):
        self.ip = ip
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="coturn-"))
        self.cert, self.key = make_cert(self.dir)
        self.proc = None
        for _ in range(START_TRIES):
            self.port, self.tls_port = free_port(), free_port()
            relay_low = random.randrange(20000, 60000)
            conf = [
                f"listening-ip={ip}", f"relay-ip={ip}",
                f"listening-port={self.port}", f"tls-listening-port={self.tls_port}",
                f"alt-listening-port={free_port()}", f"alt-tls-listening-port={free_port()}",
                f"min-port={relay_low}", f"max-port={relay_low + 200}",
                "lt-cred-mech", f"user={USER}:{CREDENTIAL}", f"realm={REALM}",
                f"cert={self.cert}", f"pkey={self.key}", "no-tlsv1", "no-tlsv1_1", "no-dtls",
                "allow-loopback-peers", "no-cli", "no-software-attribute",
                "denied-peer-ip=10.0.0.0-10.255.255.255",
                f"userdb={self.dir / 'turndb'}", f"pidfile={self.dir / 'turn.pid'}",
                f"log-file={self.dir / 'turn.log'}", "simple-log", "no-stdout-log",
                *([] if tcp else ["no-tcp", "no-tls"]), *extra,
            ]
            (self.dir / "turnserver.conf").write_text("\n".join(conf) + "\n")
            self.proc = subprocess.Popen(
                ["turnserver", "-c", str(self.dir / "turnserver.conf")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            if self._ready(tcp):
                return
            self.proc.kill()
            self.proc.wait(timeout=10)
        raise RuntimeError("coturn did not start")

    def _ready(self, tcp):
        deadline = time.monotonic() + READY_SECONDS
        if tcp and not (wait_tcp(self.port, deadline, self.ip) and
                        wait_tcp(self.tls_port, deadline, self.ip)):
            return False
        # coturn can listen on TCP well before its UDP listener answers: a Binding request must
        # be answered too.
        req = bytes.fromhex("000100002112a442") + os.urandom(12)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.settimeout(0.2)
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    return False
                try:
                    u.sendto(req, (self.ip, self.port))
                    if u.recv(1500)[8:20] == req[8:20]:
                        return True
                except OSError:
                    time.sleep(0.05)
        return False

    def stop(self):
        if self.proc:
            end_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def probe_env(credential=CREDENTIAL, **extra):
    env = dict(os.environ, TURN_CREDENTIAL=credential)
    env.update(extra)
    return env


def run_probe(args, timeout=60, **kw):
    assert os.path.exists(PROBE), "HALVORN_BUILD must hold drivers/turn-probe"
    kw.setdefault("env", probe_env())
    return subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=timeout, **kw)


def start_probe(args, **kw):
    """turn-probe in the background; its output lines are collected by a reader thread."""
    kw.setdefault("env", probe_env())
    proc = subprocess.Popen([PROBE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, bufsize=1, start_new_session=True, **kw)
    proc.lines = queue.Queue()

    def pump():
        for line in proc.stdout:
            proc.lines.put(line)
        proc.lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return proc


def read_line(proc, prefix, timeout=30):
    """The next output line of `proc` starting with `prefix`, split in words."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        try:
            line = proc.lines.get(timeout=max(0.01, left))
        except queue.Empty:
            line = None
        if line is None:
            raise AssertionError(f"no line starting {prefix!r} within {timeout}s")
        if line.startswith(prefix):
            return line.split()


def stop_proc(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=10)


def connect_from(source_ip, cand):
    """A TCP connection from `source_ip` to a relay candidate, as a peer at that address makes it."""
    s = socket.socket()
    s.settimeout(30)
    s.bind((source_ip, 0))
    s.connect((cand["ip"], cand["port"]))
    return s
