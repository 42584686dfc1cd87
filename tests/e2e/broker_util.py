"""Two brokers meeting: the meeting stand-in control plane, device records, a local echo
server standing in for the SSH server, and the broker-probe driver."""
import hashlib
import json
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import tempfile
import threading

import p2p_standin
import turn_util
from daemon_util import end_process, wait_for

SOURCE = p2p_standin.SOURCE
BUILD = p2p_standin.BUILD
MEETING = SOURCE / "tests" / "fixtures" / "p2p" / "meeting_plane.py"
PROBE = BUILD / "drivers" / "broker-probe"

SERVER = {"token": "tok-server", "deviceId": "dev-server-0001", "signalId": "sig-server"}
DIALER = {"token": "tok-dialer", "deviceId": "dev-dialer-0002", "signalId": "sig-dialer"}


class Meeting(p2p_standin.StandIn):
    """The stand-in with the meeting routes, on plain http (loopback only)."""

    def __init__(self, folder):
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen(["/usr/bin/python3", str(MEETING), "--dir", str(folder),
                                      "--plain"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        hello = json.loads(self.proc.stdout.readline())
        self.port, self.ca, self.plain, self.cert_name = hello["port"], "", True, "127.0.0.1"
        self.base = f"http://127.0.0.1:{self.port}"

    def meet(self, **what):
        return self.admin("POST", "/_standin/meet", what)

    def state(self):
        return self.admin("GET", "/_standin/meet")


def write_record(folder, device, api_base, org_kind="organization"):
    folder = pathlib.Path(folder)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    rec = {"privateKeyHex": "11" * 32, "deviceToken": device["token"],
           "deviceId": device["deviceId"], "capability": "agent-host", "orgSlug": "acme",
           "orgKind": org_kind, "apiBase": api_base}
    path = folder / "device-record.json"
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(rec, f)
    return folder


def env_for(folder, credential=turn_util.CREDENTIAL):
    env = p2p_standin.probe_env(folder)
    env.pop("DEVICE_TOKEN", None)
    env["TURN_CREDENTIAL"] = credential
    return env


class EchoServer:
    """Echoes every byte back on each connection; counts connections."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    @staticmethod
    def _echo(conn):
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                conn.sendall(data)

    def close(self):
        self.sock.close()


class World:
    """The serving and the dialling device of one account, introduced by the meeting stand-in
    with a throw-away coturn on `ip` as their relay; what a test or benchmark starts in it
    (`procs`: broker-probes or plain processes, `servers`: anything with `close`) ends with it."""

    def __init__(self, prefix, ip="127.0.0.1"):
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.coturn = turn_util.Coturn(ip=ip)
        self.meeting = Meeting(os.path.join(self.tmp, "plane"))
        self.procs, self.servers = [], []
        self.urls = [f"turn:{ip}:{self.coturn.port}?transport=tcp"]
        self.server_dir = write_record(os.path.join(self.tmp, "server"), SERVER,
                                       self.meeting.base)
        self.dialer_dir = write_record(os.path.join(self.tmp, "dialer"), DIALER,
                                       self.meeting.base)
        self.set_turn(self.urls)

    def set_turn(self, urls):
        self.meeting.meet(devices=[SERVER, DIALER],
                          turn={"urls": urls, "username": turn_util.USER,
                                "credential": turn_util.CREDENTIAL})

    def start(self, args, folder=None):
        """broker-probe with the device record in `folder`, else with the TURN credential."""
        p = Proc(args, env_for(folder) if folder else turn_util.probe_env())
        self.procs.append(p)
        return p

    def socat_to(self, port):
        """socat relaying a fresh loopback port to `port`: the port."""
        listen = turn_util.free_port()
        self.procs.append(subprocess.Popen(
            ["socat", f"TCP-LISTEN:{listen},bind=127.0.0.1,reuseaddr,fork",
             f"TCP:127.0.0.1:{port}"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        return listen

    def close(self):
        for p in self.procs:
            if isinstance(p, subprocess.Popen):
                end_process(p)
            else:
                p.stop()
        for s in self.servers:
            s.close()
        self.meeting.stop()
        self.coturn.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Proc(p2p_standin.Probe):
    """broker-probe in the background, with both output streams collected."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen([str(PROBE), *args], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines, self.errors, self.raw = [], [], bytearray()
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read_out),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors))]
        for t in self.readers:
            t.start()

    def _read_out(self):
        # The first line is text; after "connected" the stream's bytes follow.
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.raw += chunk

    def _read(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.decode("utf-8", "replace").rstrip("\n"))

    def out(self):
        with self.lock:
            return bytes(self.raw).decode("utf-8", "replace").splitlines()

    def output(self):
        with self.lock:
            return bytes(self.raw)

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def wait_err(self, text, limit=60.0):
        return wait_for(lambda: text in self.err(), limit, fail=False)


class StreamServer:
    """The local server behind the relay for bulk streams: on its one connection it reads every
    byte (hashing them) and sends `size` bytes of its own (hashed), then ends its sending side,
    either at once ("first") or after the peer's end of stream ("second"). With `reset_after`
    it aborts the connection (RST) once that many bytes have arrived."""

    def __init__(self, size, order="first", reset_after=None, seed=b"server"):
        self.size, self.order, self.reset_after = size, order, reset_after
        self.block = hashlib.sha256(seed).digest() * 2048  # 64 KiB, a pattern that is not data
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.got = hashlib.sha256()
        self.sent = hashlib.sha256()
        self.received = 0
        self.ended = threading.Event()
        self.error = None
        threading.Thread(target=self._run, daemon=True).start()

    def _send_all(self, conn):
        left = self.size
        while left:
            chunk = self.block[:min(left, len(self.block))]
            conn.sendall(chunk)
            self.sent.update(chunk)
            left -= len(chunk)
        conn.shutdown(socket.SHUT_WR)

    def _run(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            try:
                sender = None
                if self.order == "first":
                    sender = threading.Thread(target=self._send_all, args=(conn,))
                    sender.start()
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    self.got.update(data)
                    self.received += len(data)
                    if self.reset_after is not None and self.received >= self.reset_after:
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                        struct.pack("ii", 1, 0))
                        return
                if sender:
                    sender.join()
                else:
                    self._send_all(conn)
            except OSError as e:
                self.error = e
            finally:
                self.ended.set()

    def close(self):
        self.sock.close()


def feed(proc, data, chunk=1 << 20):
    """Writes `data` to the probe's standard input from a thread, then closes it (the stream's
    half-close)."""
    def run():
        try:
            for i in range(0, len(data), chunk):
                proc.proc.stdin.write(data[i:i + chunk])
            proc.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


def first_line(proc):
    """The probe's first output line, or None while it has not come."""
    with proc.lock:
        nl = proc.raw.find(b"\n")
        return bytes(proc.raw[:nl]).decode() if nl >= 0 else None


def stream_bytes(proc):
    """What followed the first output line: the stream's bytes."""
    with proc.lock:
        nl = proc.raw.find(b"\n")
        return bytes(proc.raw[nl + 1:]) if nl >= 0 else b""
