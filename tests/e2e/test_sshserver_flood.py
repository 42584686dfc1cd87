"""The embedded SSH server as serve runs it, against peers that never log in: hundreds of idle
or stalled connections while OpenSSH's ssh logs in, a process that runs out of threads, and
clients that try key after key."""
import concurrent.futures
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import tempfile
import threading

import pytest

from conftest import BIN
from daemon_util import Daemon, env_for, get, wait_for
from sshserver_util import CONTROL, DaemonSSH, Keys

HEALTH = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
FLOOD = 500
# The server's bounds: connections waiting to log in, and crowded-out ones still closing.
PENDING, CLOSING = 128, 32
# What the daemon may have beyond its count before the flood: a thread and a descriptor for each
# of those, and some for the logins under way and for /health.
EXTRA_THREADS = PENDING + CLOSING + 16
EXTRA_FDS = PENDING + CLOSING + 32
# A login that takes longer than this has waited behind the flood.
LOGIN_LIMIT = 15


def kexinit():
    """A client's key exchange offer: the packet OpenSSH sends after its banner."""
    lists = [b"curve25519-sha256", b"ssh-ed25519", b"aes128-ctr", b"aes128-ctr",
             b"hmac-sha2-256", b"hmac-sha2-256", b"none", b"none", b"", b""]
    payload = bytes([20]) + os.urandom(16)
    payload += b"".join(struct.pack(">I", len(name)) + name for name in lists)
    payload += b"\0" + bytes(4)
    pad = 8 - (len(payload) + 5) % 8
    if pad < 4:
        pad += 8
    return struct.pack(">IB", len(payload) + pad + 1, pad) + payload + bytes(pad)


STALLED = b"SSH-2.0-OpenSSH_9.2\r\n" + kexinit()


class Flood:
    """`count` connections to a port, made on a thread of their own as fast as it goes, each
    sending `opening`, all held until close(). A connection that cannot be made ends it, with
    the error kept."""

    def __init__(self, port, count, opening=b""):
        self.port, self.count, self.opening = port, count, opening
        self.socks = []
        self.error = None
        self.thread = threading.Thread(target=self._make, daemon=True)
        self.thread.start()

    def _make(self):
        for _ in range(self.count):
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            except OSError as e:
                self.error = e
                return
            if self.opening:
                try:
                    s.sendall(self.opening)
                except OSError:
                    pass  # already closed to make room for a later one
            self.socks.append(s)

    def wait(self, proc):
        """Waits until the flood is made; `proc`, the server, must live through it."""
        wait_for(lambda: not self.thread.is_alive(), limit=60, what="the flood")
        assert proc.poll() is None, f"serve ended with {proc.returncode}"
        assert self.error is None and len(self.socks) == self.count, self.error

    def close(self):
        self.thread.join(timeout=60)
        for s in self.socks:
            s.close()


def counts(pid):
    """The threads and open descriptors of process `pid`."""
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    threads = int(next(line for line in status.splitlines()
                       if line.startswith("Threads:")).split()[1])
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


class Peak:
    """The highest thread and descriptor counts of process `pid`, sampled until stop()."""

    def __init__(self, pid):
        self.pid = pid
        self.threads = self.fds = 0
        self.samples = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.stopped.is_set():
            try:
                threads, fds = counts(self.pid)
            except (OSError, StopIteration):
                return
            self.threads, self.fds = max(self.threads, threads), max(self.fds, fds)
            self.samples += 1
            self.stopped.wait(0.005)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.threads, self.fds


def authorize(data, keys, name):
    """An authorized key for `name`, written to authorized_keys before the daemon starts."""
    remote = data / "remote"
    remote.mkdir(parents=True, exist_ok=True, mode=0o700)
    with open(remote / "authorized_keys", "a") as f:
        f.write(keys.line(name) + "\n")
    os.chmod(remote / "authorized_keys", 0o600)
    return keys.make(name)


def health_over_ssh(ssh, key):
    """Whether a login with `key` reaches /health through the control bridge, and what ssh
    said."""
    r = ssh.run(key, CONTROL, HEALTH, timeout=LOGIN_LIMIT, log_level="VERBOSE")
    return r.returncode == 0 and r.stdout.startswith(b"HTTP/1.1 200"), r.stderr.decode()


def log_lines(log):
    return log.read_text(errors="replace").splitlines() if log.exists() else []


@pytest.fixture
def keys(tmp_path):
    return Keys(tmp_path / "keys")


@pytest.fixture
def daemon(keys):
    d = Daemon()
    authorize(d.data, keys, "kelm")
    try:
        d.start()
        wait_for(lambda: "serve: ssh on" in d.log.read_text(), what="the SSH server")
        yield d
    finally:
        d.close()


@pytest.mark.parametrize("opening", [b"", STALLED], ids=["idle", "stalled-handshake"])
def test_logins_get_through_a_flood_of_connections_that_never_log_in(daemon, keys, opening):
    ssh = DaemonSSH(daemon, keys)
    key = keys.make("kelm")
    before_threads, before_fds = counts(daemon.proc.pid)
    peak = Peak(daemon.proc.pid)
    flood = Flood(ssh.port, FLOOD, opening)
    try:
        # The first login sets off while the flood is still being made or taken in.
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            first = pool.submit(health_over_ssh, ssh, key)
            flood.wait(daemon.proc)
            ok, said = first.result()
            assert ok, "the login during the flood: " + said
        for i in range(5):
            ok, said = health_over_ssh(ssh, key)
            assert ok, f"login {i} after it: {said}"
            assert get(daemon.sock, "/health")[0] == 200
    finally:
        threads, fds = peak.stop()
        flood.close()
    print(f"threads {before_threads} -> at most {threads}, descriptors {before_fds} -> at most "
          f"{fds}, in {peak.samples} samples")
    assert peak.samples > 0
    assert threads <= before_threads + EXTRA_THREADS, (before_threads, threads)
    assert fds <= before_fds + EXTRA_FDS, (before_fds, fds)
    assert any(f"srv: more than {PENDING} connections have not logged in; closing the one "
               "stalled longest" in line for line in log_lines(daemon.log))
    ok, said = health_over_ssh(ssh, key)
    assert ok, said


# An unprivileged user the test makes up, so that its process limit is enforced (root's is not)
# and counts only the daemon and its pane host.
LIMITED_UID = 1_900_000_000 + os.getpid() % 100_000
# Threads the daemon may start beyond those it runs at rest; the connections waiting to log in
# would take over a hundred.
HEADROOM = 8


def tasks_of(uid):
    """How many threads the processes of `uid` run: what its process limit counts."""
    n = 0
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and entry.stat().st_uid == uid:
                n += len(os.listdir(entry / "task"))
        except OSError:
            pass
    return n


class LimitedDaemon:
    """serve as LIMITED_UID, on a data folder that user owns; limit() gives it its process
    limit once it is at rest."""

    def __init__(self, keys):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="hl-", dir="/tmp"))
        self.data = self.top / "data"
        self.sock = self.data / "control.sock"
        self.log = self.data / "logs" / "tandrel-halvorn.log"
        self.key = authorize(self.data, keys, "kelm")
        for sub in ("home", "tmp"):
            (self.top / sub).mkdir()
        for path in [self.top, *self.top.rglob("*")]:
            os.chown(path, LIMITED_UID, LIMITED_UID)
        self.env = env_for(self.data)
        self.env.update(HOME=str(self.top / "home"), TMPDIR=str(self.top / "tmp"),
                        USERNAME="flood", USER="flood", LOGNAME="flood")
        self.proc = subprocess.Popen(
            self.as_user(BIN, "serve"), env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def limit(self):
        """`prlimit --nproc` on the daemon: what its user runs now and HEADROOM more."""
        nproc = tasks_of(LIMITED_UID) + HEADROOM
        # As that user: the process is its own, and lowering a limit needs no privilege.
        subprocess.run(self.as_user("prlimit", f"--pid={self.proc.pid}", f"--nproc={nproc}"),
                       check=True)
        return nproc

    @staticmethod
    def as_user(*argv):
        return ["setpriv", f"--reuid={LIMITED_UID}", f"--regid={LIMITED_UID}",
                "--clear-groups", *argv]

    def health(self):
        """The status of GET /health on control.sock, asked as the daemon's user (the socket
        admits no other)."""
        script = ("import socket,sys; s=socket.socket(socket.AF_UNIX); s.settimeout(10); "
                  "s.connect(sys.argv[1]); s.sendall(b'GET /health HTTP/1.1\\r\\nHost: x\\r\\n"
                  "\\r\\n'); print(s.recv(64).split(b' ')[1].decode())")
        r = subprocess.run(self.as_user("/usr/bin/python3", "-c", script, str(self.sock)),
                           capture_output=True, timeout=30)
        return int(r.stdout) if r.returncode == 0 else None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        # Whatever runs as the made-up user is this daemon's (its pane host).
        for entry in pathlib.Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and entry.stat().st_uid == LIMITED_UID:
                    os.kill(int(entry.name), 9)
            except (OSError, ProcessLookupError):
                pass
        shutil.rmtree(self.top, ignore_errors=True)


@pytest.fixture
def limited(keys):
    if os.geteuid() != 0:
        pytest.skip("making up an unprivileged user takes root")
    d = LimitedDaemon(keys)
    try:
        yield d
    finally:
        d.close()


def test_a_daemon_out_of_threads_drops_connections_and_serves_on(limited, keys):
    wait_for(lambda: any("serve: ssh on" in line for line in log_lines(limited.log)),
             limit=60, what="the SSH server")
    wait_for(lambda: limited.health() == 200, what="control.sock")
    nproc = limited.limit()
    print(f"serve and its pane host under --nproc={nproc}")
    ssh = DaemonSSH(limited, keys)
    flood = Flood(ssh.port, FLOOD, STALLED)
    try:
        flood.wait(limited.proc)
        wait_for(lambda: any("srv: dropped a connection: no thread: " in line
                             for line in log_lines(limited.log)), what="a thread start failing")
        assert limited.proc.poll() is None
        assert limited.health() == 200
    finally:
        flood.close()
    assert wait_for(lambda: health_over_ssh(ssh, limited.key)[0], limit=30, step=0.5,
                    fail=False), "no login after the flood"
    assert limited.health() == 200
    assert limited.proc.poll() is None


@pytest.mark.parametrize("refused, logs_in", [(5, True), (6, False), (20, False)],
                         ids=["five-then-the-key", "six-then-the-key", "twenty-then-the-key"])
def test_six_refused_keys_end_the_connection(daemon, keys, refused, logs_in):
    ssh = DaemonSSH(daemon, keys)
    offered = [keys.make(f"wrong{i}") for i in range(refused)] + [keys.make("kelm")]
    mark = len(log_lines(daemon.log))
    r = ssh.run(offered, CONTROL, HEALTH, log_level="INFO")
    added = [line.split(" ", 1)[1] for line in log_lines(daemon.log)[mark:]]
    failures = [line for line in added
                if line.startswith("srv-auth: publickey") and line.endswith("FAILURE")]
    if logs_in:
        assert r.returncode == 0 and r.stdout.startswith(b"HTTP/1.1 200"), r.stderr
        assert len(failures) == refused, added
    else:
        # The key after the sixth refusal is never asked about.
        assert r.returncode == 255
        assert b"Too many authentication failures" in r.stderr, r.stderr
        assert len(failures) == 6, added
        assert not any(line.endswith("SUCCESS") for line in added), added
        assert "srv-auth: 6 refused logins on one connection; closing it" in added


def test_a_thousand_failed_logins_add_a_bounded_number_of_log_lines(daemon, keys):
    ssh = DaemonSSH(daemon, keys)
    wrong = keys.make("stranger")
    before = daemon.log.stat().st_size
    mark = len(log_lines(daemon.log))
    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        codes = list(pool.map(lambda _: ssh.run(wrong, CONTROL, HEALTH).returncode, range(1000)))
    assert codes == [255] * 1000
    added = log_lines(daemon.log)[mark:]
    grown = daemon.log.stat().st_size - before
    print(f"the log grew by {len(added)} lines, {grown} bytes")
    # Twenty refused logins a minute and a count of the rest: a run of a few minutes stays
    # under a hundred lines.
    assert len(added) < 100, len(added)
    assert grown < 16 * 1024, grown
    # Refused logins are still seen.
    assert sum(line.endswith("→ FAILURE") for line in added) >= 20
