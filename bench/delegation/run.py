#!/usr/bin/env python3
"""Delegation against its peers, measured in the same run:

    bench/delegation/run.py build/release/cmd/tandrel-halvorn/tandrel-halvorn \
        build/release/drivers/delegation-probe

1. MCP ping round trips per second through the shim and the hub, driven by the MCP SDK's client,
   against a trivial McpServer of the same SDK over stdio (target: at least 1x);
2. Splice and Watched throughput between Unix sockets (`delegation-probe splice`) against socat
   relaying the same bytes with the same 64 KiB buffer (target: at least 1x);
3. a relayed tools/call with a 1 MiB argument through shim, hub and relay: its latency; and the
   memory the hub holds per stream while relays take nothing, against the 32 KiB read-ahead.

The machine is shared: each comparison alternates its two sides ROUNDS times and takes medians;
the splice also prints the spread of its per-run ratios. BENCH_ITEMS=2 runs the splice alone.
The MCP SDK comes from tests/e2e/mcp (scripts/setup installs it)."""
import json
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

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
PINGS = int(os.environ.get("BENCH_PINGS", "2000"))
SPLICE_BYTES = int(os.environ.get("BENCH_SPLICE_MIB", "1024")) << 20
STALLED = int(os.environ.get("BENCH_STALLED_STREAMS", "50"))
ROOT = pathlib.Path(__file__).resolve().parents[2]
MCP = ROOT / "tests" / "e2e" / "mcp"
HELLO = b"tandrel-hello w1\n"


def median(xs):
    return statistics.median(xs)


def verdict(ok):
    return "met" if ok else "NOT met"


def wait_line(proc, want, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        line = proc.stdout.readline().decode().strip()
        if line == want:
            return
        if not line and proc.poll() is not None:
            break
    raise SystemExit(f"bench: {proc.args[0]} never printed {want!r}")


def start_hub(probe, data, grace=20):
    env = dict(os.environ, TANDREL_HALVORN_DATA=str(data))
    hub = subprocess.Popen([probe, "hub", "--grace", str(grace)], env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wait_line(hub, "listening")
    return hub


def stop(proc):
    if proc.poll() is None:
        if proc.stdin:
            proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def node_pings(command, env):
    out = subprocess.run(["node", str(MCP / "client.mjs"), *command, "--", "pings", str(PINGS)],
                         env=env, capture_output=True, timeout=600, check=True).stdout
    for line in out.decode().splitlines():
        o = json.loads(line)
        if "perSecond" in o:
            return o["perSecond"]
    raise SystemExit(f"bench: no ping result in {out!r}")


TRIVIAL_SERVER = """
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
const server = new McpServer({ name: "trivial", version: "1.0.0" });
await server.connect(new StdioServerTransport());
"""


def bench_pings(program, probe, tmp):
    data = tmp / "pings"
    hub = start_hub(probe, data)
    trivial = MCP / "trivial_server.mjs"
    trivial.write_text(TRIVIAL_SERVER)
    try:
        env = dict(os.environ, TANDREL_HALVORN_DATA=str(data))
        ours, theirs = [], []
        for _ in range(ROUNDS):
            ours.append(node_pings([program, "__mcp-delegation"], env))
            theirs.append(node_pings(["node", str(trivial)], env))
        mine, peer = median(ours), median(theirs)
        print(f"MCP pings: shim+hub {mine:8.0f}/s   SDK McpServer over stdio {peer:8.0f}/s   "
              f"ratio {mine / peer:.2f}x (target >= 1x) {verdict(mine >= peer)}")
    finally:
        trivial.unlink()
        stop(hub)


def sink(path):
    """A socat that reads a Unix socket's bytes to /dev/null, once."""
    return subprocess.Popen(["socat", "-b", "65536", "-u", f"UNIX-LISTEN:{path}",
                             "OPEN:/dev/null"], stderr=subprocess.DEVNULL)


def push(path):
    start = time.monotonic()
    subprocess.run(f"head -c {SPLICE_BYTES} /dev/zero | socat -b 65536 -u - UNIX-CONNECT:{path}",
                   shell=True, check=True)
    return time.monotonic() - start


def wait_socket(path, limit=10):
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit(f"bench: {path} never appeared")
        time.sleep(0.01)


def one_splice(relay_cmd, tmp, tag):
    front, back = tmp / f"{tag}-front.sock", tmp / f"{tag}-back.sock"
    for p in (front, back):
        if p.exists():
            p.unlink()
    s = sink(back)
    wait_socket(back)
    relay = subprocess.Popen(relay_cmd(front, back), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    wait_socket(front)
    try:
        seconds = push(front)
        s.wait(timeout=60)
        return SPLICE_BYTES / seconds / (1 << 20)
    finally:
        relay.kill()
        relay.wait()
        if s.poll() is None:
            s.kill()


def bench_splice(probe, tmp):
    env_data = tmp / "splice-data"
    os.environ["TANDREL_HALVORN_DATA"] = str(env_data)
    ours, theirs, ratios = [], [], []
    for _ in range(ROUNDS):
        mine = one_splice(lambda f, b: [probe, "splice", str(f), str(b)], tmp, "probe")
        peer = one_splice(lambda f, b: ["socat", "-b", "65536", f"UNIX-LISTEN:{f},fork",
                                        f"UNIX-CONNECT:{b}"], tmp, "socat")
        ours.append(mine)
        theirs.append(peer)
        ratios.append(mine / peer)
    # Each run's ratio pairs two measurements taken back to back, so the load they share cancels.
    low, mid, high = min(ratios), median(ratios), max(ratios)
    every = "met in every run" if low >= 1 else verdict(mid >= 1) + " at the median"
    print(f"splice {SPLICE_BYTES >> 20} MiB: Watch+Splice {median(ours):8.0f} MiB/s   "
          f"socat -b 65536 {median(theirs):8.0f} MiB/s   ratio of {ROUNDS} runs: min {low:.2f}x, "
          f"median {mid:.2f}x, max {high:.2f}x (target >= 1x) {every}; "
          f"load {os.getloadavg()[0]:.2f}")


class Relay:
    """The far side: answers each request line, or holds every stream without reading."""

    def __init__(self, path, read=True):
        self.path = str(path)
        self.read = read
        self.held = []
        self.ln = socket.socket(socket.AF_UNIX)
        self.ln.bind(self.path)
        self.ln.listen(256)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.ln.accept()
            except OSError:
                return
            if not self.read:
                self.held.append(c)
                continue
            threading.Thread(target=self.answer, args=(c,), daemon=True).start()

    def answer(self, c):
        with c, c.makefile("rb") as f:
            for raw in f:
                if raw.startswith(b"tandrel-hello "):
                    continue
                msg = json.loads(raw)
                if "id" not in msg or "method" not in msg:
                    continue
                result = {}
                if msg["method"] == "initialize":
                    result = {"protocolVersion": "2025-03-26", "capabilities": {"tools": {}},
                              "serverInfo": {"name": "bench-relay", "version": "0"}}
                elif msg["method"] == "tools/call":
                    result = {"content": [{"type": "text", "text": str(len(raw))}]}
                reply = {"jsonrpc": "2.0", "id": msg["id"], "result": result}
                c.sendall((json.dumps(reply) + "\n").encode())


def rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def bench_relayed_call(program, probe, tmp):
    data = tmp / "relay"
    hub = start_hub(probe, data)
    relay = Relay(tmp / "relay.sock")
    try:
        env = dict(os.environ, TANDREL_HALVORN_DATA=str(data))
        arg = tmp / "argument.json"
        arg.write_text(json.dumps({"text": "x" * (1 << 20)}))
        times = []
        for _ in range(ROUNDS):
            hub.stdin.write(f"park {relay.path}\n".encode())
            hub.stdin.flush()
            wait_line(hub, "parked")
            out = subprocess.run(["node", str(MCP / "client.mjs"), program, "__mcp-delegation",
                                  "--", "call", "request", f"@{arg}"], env=env, capture_output=True,
                                 timeout=120, check=True).stdout
            for line in out.decode().splitlines():
                o = json.loads(line)
                if "ms" in o:
                    times.append(o["ms"])
        print(f"relayed tools/call, 1 MiB argument: median {median(times):.1f} ms "
              f"(min {min(times):.1f}, max {max(times):.1f}) through shim, hub and relay")
    finally:
        relay.ln.close()
        stop(hub)

    # Streams whose relay never reads: what the hub holds beyond the kernel's buffers.
    data = tmp / "stalled"
    hub = start_hub(probe, data)
    stalled = Relay(tmp / "stalled.sock", read=False)
    clients = []
    try:
        before = rss_kib(hub.pid)
        for _ in range(STALLED):
            hub.stdin.write(f"park {stalled.path}\n".encode())
            hub.stdin.flush()
            wait_line(hub, "parked")
        for _ in range(STALLED):
            c = socket.socket(socket.AF_UNIX)
            c.connect(str(data / "delegation.sock"))
            c.setblocking(False)
            payload = HELLO + b"x" * (1 << 20)
            try:
                while payload:
                    payload = payload[c.send(payload):]
            except BlockingIOError:
                pass
            clients.append(c)
        time.sleep(1)
        grown = rss_kib(hub.pid) - before
        print(f"stalled relays: {STALLED} streams of 1 MiB each, hub RSS grew {grown} KiB, "
              f"{grown / STALLED:.0f} KiB a stream (32 KiB read-ahead + two thread stacks' "
              f"touched pages; between sockets the splice's 64 KiB wait in a kernel pipe)")
    finally:
        for c in clients:
            c.close()
        for c in stalled.held:
            c.close()
        stalled.ln.close()
        stop(hub)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: run.py TANDREL-HALVORN DELEGATION-PROBE")
    program, probe = sys.argv[1], sys.argv[2]
    if not (MCP / "node_modules").exists() or not shutil.which("socat"):
        raise SystemExit("bench: run scripts/setup first (the MCP SDK and socat)")
    print(f"load average: {os.getloadavg()[0]:.2f} (figures are for a quiet machine, load < 2)")
    items = set(os.environ.get("BENCH_ITEMS", "1,2,3").split(","))
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="bd-", dir="/tmp"))
    try:
        if "1" in items:
            bench_pings(program, probe, tmp)
        if "2" in items:
            bench_splice(probe, tmp)
        if "3" in items:
            bench_relayed_call(program, probe, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
