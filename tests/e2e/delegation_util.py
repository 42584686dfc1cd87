"""Delegation under test: the probe's hub, fake relays of the far side, the MCP SDK client."""
import json
import os
import pathlib
import queue
import socket
import subprocess
import threading
import time

from conftest import BIN

SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("HALVORN_BUILD", SOURCE / "build" / "dev"))
PROBE = BUILD / "drivers" / "delegation-probe"
MCP_CLIENT = SOURCE / "tests" / "e2e" / "mcp" / "client.mjs"

HELLO_LOCAL = b"tandrel-local\n"
NO_RELAY_TEXT = ("No Tandrel Kelm is connected to this machine right now, so other agents can't be "
                 "reached. Delegation works while Tandrel Kelm has this machine's window open — "
                 "tell your user.")
LOST_TEXT = ("The link to Tandrel Kelm dropped while this call was under way, so it may or may not "
             "have been done. Before retrying, check: list_delegations shows each one's state and "
             "last message — a reply taken by the lost call is there, not in read_inbox.")


def log_text(data):
    path = pathlib.Path(data) / "logs" / "tandrel-halvorn.log"
    return path.read_text() if path.exists() else ""


class Lines:
    """A process's standard output, one line at a time, read on a thread of its own."""

    def __init__(self, stream):
        self.q = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            self.q.put(line.decode().rstrip("\n"))
        self.q.put(None)

    def next(self, limit=10):
        try:
            return self.q.get(timeout=limit)
        except queue.Empty:
            raise AssertionError(f"no line within {limit} s") from None

    def expect(self, want, limit=10):
        deadline = time.monotonic() + limit
        seen = []
        while time.monotonic() < deadline:
            line = self.next(max(0.01, deadline - time.monotonic()))
            if line is None:
                break
            seen.append(line)
            if line == want:
                return seen
        raise AssertionError(f"no line {want!r}; saw {seen!r}")


class ProbeHub:
    """`delegation-probe hub` on the data folder's delegation.sock."""

    def __init__(self, data, grace=20):
        self.data = pathlib.Path(data)
        self.sock = self.data / "delegation.sock"
        env = dict(os.environ, TANDREL_HALVORN_DATA=str(self.data))
        self.proc = subprocess.Popen([str(PROBE), "hub", "--grace", str(grace)], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = Lines(self.proc.stdout)
        self.out.expect("listening")

    def park(self, relay_path):
        self.proc.stdin.write(f"park {relay_path}\n".encode())
        self.proc.stdin.flush()
        self.out.expect("parked")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class FakeRelay:
    """The far side of a relay on a Unix socket. Each connection's lines are recorded; `answer`
    decides what goes back for each request after the hello line: a reply dict, None for
    nothing, or "close" to end the connection there."""

    def __init__(self, path, answer):
        self.path = str(path)
        self.answer = answer
        self.lines = []
        self.connections = 0
        self.ln = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ln.bind(self.path)
        self.ln.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.ln.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        with conn, conn.makefile("rb") as f:
            for raw in f:
                line = raw.decode().rstrip("\n")
                self.lines.append(line)
                if line.startswith("tandrel-hello "):
                    continue
                msg = json.loads(line)
                if "id" not in msg or "method" not in msg:
                    continue
                reply = self.answer(msg)
                if reply == "close":
                    return
                if reply is not None:
                    conn.sendall((json.dumps(reply) + "\n").encode())

    def close(self):
        self.ln.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def relayed_result(msg, text="relayed"):
    return {"jsonrpc": "2.0", "id": msg["id"],
            "result": {"content": [{"type": "text", "text": text}]}}


def like_a_server(on_call):
    """A relay that answers the MCP basics itself and `tools/call` with `on_call`."""
    def answer(msg):
        method = msg["method"]
        if method == "initialize":
            return {"jsonrpc": "2.0", "id": msg["id"], "result": {
                "protocolVersion": "2025-03-26", "capabilities": {"tools": {}},
                "serverInfo": {"name": "far-side", "version": "0"}}}
        if method == "tools/call":
            return on_call(msg)
        return {"jsonrpc": "2.0", "id": msg["id"], "result": {}}
    return answer


def shim_env(data, window=None):
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data))
    env.pop("TANDREL_WINDOW", None)
    if window is not None:
        env["TANDREL_WINDOW"] = str(window)
    return env


def mcp(data, *verb, window=None, timeout=120):
    """Runs the SDK client against `tandrel-halvorn __mcp-delegation`; its result lines."""
    proc = subprocess.run(["node", str(MCP_CLIENT), BIN, "__mcp-delegation", "--", *verb],
                          env=shim_env(data, window), capture_output=True, timeout=timeout)
    lines = [json.loads(x) for x in proc.stdout.decode().splitlines() if x.strip()]
    return proc.returncode, lines, proc.stderr.decode()


def mcp_background(data, *verb, window=None):
    return subprocess.Popen(["node", str(MCP_CLIENT), BIN, "__mcp-delegation", "--", *verb],
                            env=shim_env(data, window), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
