"""The stand-in control plane (tests/fixtures/p2p/control_plane.py) and the channel-probe driver,
for the peer-to-peer end-to-end tests."""
import http.client
import json
import os
import pathlib
import ssl
import subprocess
import threading

from daemon_util import end_process, wait_for

SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("HALVORN_BUILD", SOURCE / "build" / "dev"))
SERVER = SOURCE / "tests" / "fixtures" / "p2p" / "control_plane.py"
PROBE = BUILD / "drivers" / "channel-probe"


class StandIn:
    def __init__(self, folder, plain=False, cert_name="127.0.0.1"):
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        args = ["/usr/bin/python3", str(SERVER), "--dir", str(folder), "--cert-name", cert_name]
        if plain:
            args.append("--plain")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        hello = json.loads(self.proc.stdout.readline())
        self.port = hello["port"]
        self.ca = hello["ca"]
        self.plain = plain
        self.cert_name = cert_name
        self.base = f"{'http' if plain else 'https'}://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)

    def admin(self, method, route, body=None):
        if self.plain:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        else:
            ctx = ssl.create_default_context(cafile=self.ca)
            ctx.check_hostname = self.cert_name == "127.0.0.1"
            if not ctx.check_hostname:
                ctx.verify_mode = ssl.CERT_NONE
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10, context=ctx)
        try:
            conn.request(method, route, body=json.dumps(body) if body is not None else None)
            resp = conn.getresponse()
            data = resp.read()
            assert resp.status == 200, (route, resp.status, data)
            return json.loads(data)
        finally:
            conn.close()

    def requests(self):
        return self.admin("GET", "/_standin/requests")

    def channel(self):
        return self.admin("GET", "/_standin/channel")

    def set_channel(self, **settings):
        self.admin("POST", "/_standin/channel", settings)

    def reply(self, route, **script):
        self.admin("POST", "/_standin/reply", {"route": route, **script})

    def push(self, **what):
        return self.admin("POST", "/_standin/push", what)


class Probe:
    """`channel-probe channel` running in the background, its output collected line by line."""

    def __init__(self, base, env, ca=None, seconds=60, extra=()):
        args = [str(PROBE), "channel", base, "--seconds", str(seconds), *extra]
        if ca:
            args += ["--ca", ca]
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.errors = []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines)),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors))]
        for t in self.readers:
            t.start()

    def _read(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))

    def out(self):
        with self.lock:
            return list(self.lines)

    def err(self):
        with self.lock:
            return "\n".join(self.errors)

    def count(self, line):
        return self.out().count(line)

    def wait_line(self, line, times=1, limit=20.0):
        return wait_for(lambda: self.count(line) >= times, limit, fail=False)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def stop(self):
        end_process(self.proc)
        for t in self.readers:
            t.join(timeout=10)
        return self.proc.returncode


def probe_env(data_dir, token="tok-test", **extra):
    env = dict(os.environ)
    env["TANDREL_HALVORN_DATA"] = str(data_dir)
    env["DEVICE_TOKEN"] = token
    for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(k, None)
    env.update(extra)
    return env


def run_probe(args, env, timeout=90, cwd=None):
    return subprocess.run([str(PROBE), *args], env=env, capture_output=True, text=True,
                          timeout=timeout, cwd=cwd)
