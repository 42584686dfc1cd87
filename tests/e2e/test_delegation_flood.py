"""Lines with no end: a 1 GiB line with no line feed sent into the daemon's hub as a shim would,
and into a shim as a relay peer would, and an agent's own request over the cap. Each reader
stops at the cap, with its memory to match, and everyone else is still served."""
import json
import pathlib
import socket
import subprocess
import threading

import pytest

from conftest import BIN
from daemon_util import Daemon, serving, short_data_dir, wait_for
from delegation_util import HELLO_LOCAL, LOST_TEXT, Lines, ProbeHub, log_text, mcp, shim_env

CAP = 64 << 20
GIB = 1 << 30
# What a reader takes past the cap before it stops: socket buffers and its read-ahead.
OVERSHOOT = 8 << 20


def sanitized():
    return b"libasan" in subprocess.run(["ldd", BIN], capture_output=True).stdout


# How much a reader's peak may grow: the cap, plus a few MiB for its read buffers, the growth of
# a line's first block and the process's other work meanwhile; under AddressSanitizer also its
# shadow of the line's bytes, an eighth of them.
GROWTH = CAP + (12 << 20) + (CAP // 8 if sanitized() else 0)
CHUNK = b"x" * (1 << 20)
PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n'
PONG = b'{"jsonrpc":"2.0","id":1,"result":{}}\n'


def status_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise AssertionError(f"no {field} for {pid}")


def reset_peak(pid):
    """From now on VmHWM of `pid` is its peak since this call; its resident size now."""
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
    return status_kib(pid, "VmRSS")


def flood(sock, limit=GIB):
    """Sends up to `limit` bytes with no line feed; how many went before the peer gave up."""
    sent = 0
    try:
        while sent < limit:
            sock.sendall(CHUNK)
            sent += len(CHUNK)
    except (BrokenPipeError, ConnectionResetError):
        pass
    return sent


def ended(sock):
    """Whether the peer has ended the stream: at its end, or reset for the bytes it left unread."""
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def local_client(path):
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.settimeout(30)
    c.connect(str(path))
    c.sendall(b"tandrel-hello w1\n")
    assert c.recv(len(HELLO_LOCAL), socket.MSG_WAITALL) == HELLO_LOCAL
    return c


@pytest.fixture
def daemon():
    yield from serving(Daemon())


def test_a_shim_sending_a_gib_with_no_line_feed_is_cut_off_at_the_cap(daemon):
    sock = daemon.data / "delegation.sock"
    wait_for(sock.exists, what="delegation.sock")
    other = local_client(sock)
    big = local_client(sock)
    before = reset_peak(daemon.proc.pid)
    sent = flood(big)
    assert sent < CAP + OVERSHOOT, "the hub stopped reading just past the cap"
    wait_for(lambda: "delegation: a line over 64 MiB on a local stream — ending it"
             in log_text(daemon.data), what="the hub's log line")
    assert ended(big)
    grown = status_kib(daemon.proc.pid, "VmHWM") - before
    assert grown < GROWTH, f"the daemon's peak grew by {grown >> 20} MiB"

    other.sendall(PING)
    assert other.recv(len(PONG), socket.MSG_WAITALL) == PONG
    rc, lines, err = mcp(daemon.data, "list")
    assert rc == 0, err
    assert len(lines[2]["tools"]) == 16, "another shim's call through the hub"


class FloodingRelay:
    """The far side of a relay that answers a shim's first request with a line that never
    ends; it records how much it sent before the shim gave up."""

    def __init__(self, path):
        self.path = str(path)
        self.sent = None
        self.done = threading.Event()
        self.ln = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ln.bind(self.path)
        self.ln.listen(4)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        conn, _ = self.ln.accept()
        with conn, conn.makefile("rb") as f:
            assert f.readline().startswith(b"tandrel-hello ")
            f.readline()
            self.sent = flood(conn)
        self.done.set()

    def close(self):
        self.ln.close()
        pathlib.Path(self.path).unlink(missing_ok=True)


def test_a_relay_sending_a_gib_with_no_line_feed_loses_the_call_and_nothing_else():
    data = short_data_dir()
    hub = ProbeHub(data, grace=60)
    relay = FloodingRelay(data.parent / "relay.sock")
    shim = subprocess.Popen([BIN, "__mcp-delegation"], env=shim_env(data), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out = Lines(shim.stdout)
        # A first connection served locally, then the relay takes the next one.
        shim.stdin.write(PING)
        shim.stdin.flush()
        assert out.next(30) == PONG.decode().rstrip("\n")
        hub.park(relay.path)
        wait_for(lambda: "delegation: a Tandrel Kelm relay is parked" in log_text(data),
                 what="the park")
        before = reset_peak(shim.pid)
        shim.stdin.write(b'{"jsonrpc":"2.0","id":2,"method":"tools/call",'
                         b'"params":{"name":"delegate","arguments":{}}}\n')
        shim.stdin.flush()
        lost = json.loads(out.next(60))
        assert lost == {"jsonrpc": "2.0", "id": 2,
                        "result": {"content": [{"type": "text", "text": LOST_TEXT}],
                                   "isError": True}}
        assert relay.done.wait(60)
        assert relay.sent < CAP + OVERSHOOT, "the shim stopped reading just past the cap"
        grown = status_kib(shim.pid, "VmHWM") - before
        assert grown < GROWTH, f"the shim's peak grew by {grown >> 20} MiB"
        log = log_text(data)
        assert "delegation: a line over 64 MiB from delegation.sock — dropping the stream" in log
        assert "delegation: relay stream lost with 1 call(s) under way" in log

        # The hub serves the shim's next connection itself, and another shim too.
        shim.stdin.write(PING)
        shim.stdin.flush()
        assert out.next(30) == PONG.decode().rstrip("\n")
        rc, lines, err = mcp(data, "list")
        assert rc == 0, err
        assert len(lines[2]["tools"]) == 16
        shim.stdin.close()
        assert shim.wait(timeout=30) == 0
    finally:
        if shim.poll() is None:
            shim.kill()
        relay.close()
        hub.close()


def test_an_agent_request_over_the_cap_is_answered_by_its_shim_and_never_sent(daemon):
    wait_for((daemon.data / "delegation.sock").exists, what="delegation.sock")
    # The SDK's client writes the id after the arguments.
    arguments = daemon.data.parent / "big.json"
    arguments.write_text(json.dumps({"title": "t", "brief": "b" * (CAP + (1 << 20))}))
    rc, lines, err = mcp(daemon.data, "call", "delegate", f"@{arguments}")
    assert rc == 1, err  # the client's way of showing an error reply
    assert lines[-1] == {"error": "MCP error -32600: This message is longer than 64 MiB, the "
                                  "most the delegation link carries in one line, so it was not "
                                  "sent."}
    log = log_text(daemon.data)
    assert "delegation: a request over 64 MiB from the agent — answered, not sent" in log
    assert "on a local stream" not in log, "the hub never saw it"
