"""OpenSSH's sshd as the SSH client's peer: run by the test user on a free loopback port with
its own host key, configuration and AuthorizedKeysFile, and the link-probe driver."""
import getpass
import os
import pathlib
import socket
import subprocess
import time

from daemon_util import end_process, free_port

SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("HALVORN_BUILD", SOURCE / "build" / "dev"))
PROBE = BUILD / "drivers" / "link-probe"
SSHD = "/usr/sbin/sshd"
USER = getpass.getuser()


def keygen(path):
    path = pathlib.Path(path)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", str(path)],
                   check=True)
    return path.with_suffix(".pub").read_text().split()[:2]


class Sshd:
    """One sshd; `authorized` lines go into its AuthorizedKeysFile."""

    def __init__(self, folder, authorized, host_key=None, port=None):
        self.dir = pathlib.Path(folder)
        self.dir.mkdir(parents=True, exist_ok=True)
        os.makedirs("/run/sshd", exist_ok=True)  # privilege separation wants it when root
        self.host_key = pathlib.Path(host_key) if host_key else self.dir / "host_ed25519"
        if not self.host_key.exists():
            keygen(self.host_key)
        self.host_pub = self.host_key.with_suffix(".pub").read_text().split()[:2]
        self.authorized = self.dir / "authorized_keys"
        self.authorized.write_text("".join(line + "\n" for line in authorized))
        self.port = port or free_port()
        self.config = self.dir / "sshd_config"
        self.config.write_text(f"""Port {self.port}
ListenAddress 127.0.0.1
HostKey {self.host_key}
AuthorizedKeysFile {self.authorized}
PidFile {self.dir}/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
SetEnv SHLVL=1
MaxStartups 100
MaxSessions 100
LogLevel VERBOSE
""")
        self.log = open(self.dir / "sshd.log", "wb")
        self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", str(self.config)],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(4).startswith(b"SSH-"):
                        break
            except OSError:
                pass
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("sshd did not start: " + (self.dir / "sshd.log").read_text())
            time.sleep(0.05)

    @property
    def addr(self):
        return f"127.0.0.1:{self.port}"

    def stop(self):
        end_process(self.proc, timeout=5)
        self.log.close()


def env_for(data_dir):
    env = dict(os.environ)
    env["TANDREL_HALVORN_DATA"] = str(data_dir)
    return env


def probe(args, data_dir, input=None, timeout=120):
    return subprocess.run([str(PROBE), *args], env=env_for(data_dir), input=input,
                          capture_output=True, timeout=timeout)


def client_key(data_dir):
    """The data folder's client key line (made on first use) and fingerprint."""
    out = probe(["key"], data_dir)
    assert out.returncode == 0, out.stderr
    lines = dict(line.split(" ", 1) for line in out.stdout.decode().splitlines())
    return lines["key"], lines["fingerprint"]
