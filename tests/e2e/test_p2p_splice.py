"""turn-probe splice between socat and a local server: half-close each way, bytes flowing
back after one side's end of stream, a stalled guarded peer and a failing unguarded one."""
import socket
import struct
import subprocess
import threading
import time

from turn_util import read_line, start_probe, stop_proc

# The guarded writer gives up after four 15-second deadlines without progress.
GUARD_GIVES_UP_WITHIN = 100


class Server:
    """A one-connection TCP server on loopback whose behaviour the test scripts."""

    def __init__(self, handle, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(60)
        self.port = self.sock.getsockname()[1]
        self.result = None
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(handle,), daemon=True)
        self.thread.start()

    def _run(self, handle):
        try:
            conn, _ = self.sock.accept()
            conn.settimeout(60)
            with conn:
                self.result = handle(conn)
        except Exception as e:  # reported by the test through join()
            self.error = e

    def join(self, timeout=60):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "server did not finish"
        if self.error:
            raise self.error
        self.sock.close()
        return self.result


def read_to_end(conn):
    data = bytearray()
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return bytes(data)
        data += chunk


def splice_to(port, *flags):
    p = start_probe(["splice", "0", f"127.0.0.1:{port}", "--count", "1", *flags])
    listening = read_line(p, "listening")
    return p, int(listening[1])


def socat_client(port, stdin):
    # -t: after one direction ends, wait this long for the other instead of socat's 0.5 s.
    return subprocess.Popen(["socat", "-t", "30", "-", f"TCP:127.0.0.1:{port}"], stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_client_half_close_then_the_reply_flows_back(tmp_path):
    request = b"q" * 200000
    reply = b"r" * 3000000

    def handle(conn):
        got = read_to_end(conn)  # the client's end of stream came through
        time.sleep(0.2)
        conn.sendall(reply)
        return got

    server = Server(handle)
    p, port = splice_to(server.port)
    try:
        (tmp_path / "req").write_bytes(request)
        with open(tmp_path / "req", "rb") as f:
            c = socat_client(port, f)
            out, err = c.communicate(timeout=60)
        assert c.returncode == 0, err
        assert server.join() == request
        assert out == reply
        assert read_line(p, "spliced") == ["spliced", str(len(request)), str(len(reply))]
        assert p.wait(timeout=20) == 0
    finally:
        stop_proc(p)


def test_server_half_close_then_the_client_still_sends():
    greeting = b"g" * 500000
    upload = b"u" * 700000

    def handle(conn):
        conn.sendall(greeting)
        conn.shutdown(socket.SHUT_WR)
        return read_to_end(conn)

    server = Server(handle)
    p, port = splice_to(server.port)
    try:
        c = socat_client(port, subprocess.PIPE)
        got = bytearray()
        while len(got) < len(greeting):
            chunk = c.stdout.read1(65536)
            assert chunk, "socat ended early"
            got += chunk
        assert bytes(got) == greeting
        c.stdin.write(upload)  # bytes still flow from A after B's end of stream
        c.stdin.close()
        assert c.stdout.read() == b""
        assert c.wait(timeout=30) == 0
        assert server.join() == upload
        assert read_line(p, "spliced") == ["spliced", str(len(upload)), str(len(greeting))]
    finally:
        stop_proc(p)


def pushing_client(port, seconds):
    """Connects through the splice and writes as fast as it can; returns (conn, stop flag)."""
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8192)
    stop = threading.Event()
    ended = threading.Event()

    def push():
        c.settimeout(seconds)
        try:
            while not stop.is_set():
                c.send(b"p" * 65536)
        except OSError:
            pass
        ended.set()

    threading.Thread(target=push, daemon=True).start()
    return c, stop, ended


def test_a_stalled_guarded_peer_ends_the_splice():
    released = threading.Event()

    def handle(conn):  # accepts the connection and never reads
        released.wait(GUARD_GIVES_UP_WITHIN + 30)
        return None

    server = Server(handle, rcvbuf=4096)
    p, port = splice_to(server.port, "--guard-b")
    c, stop, ended = pushing_client(port, GUARD_GIVES_UP_WITHIN + 30)
    try:
        start = time.monotonic()
        spliced = read_line(p, "spliced", timeout=GUARD_GIVES_UP_WITHIN)
        took = time.monotonic() - start
        assert took >= 45, took  # four 15-second deadlines, less the time the buffers filled
        assert int(spliced[1]) > 0
        # The client's side was closed too: its writes fail.
        assert ended.wait(30)
    finally:
        stop.set()
        released.set()
        c.close()
        stop_proc(p)
        server.join()


def test_an_unguarded_write_error_ends_the_splice_at_once():
    def handle(conn):
        conn.recv(1024)
        # Leave with a reset, so the splice's next write into this side fails.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return None

    server = Server(handle)
    p, port = splice_to(server.port)
    c, stop, ended = pushing_client(port, 60)
    try:
        server.join()
        spliced = read_line(p, "spliced", timeout=20)
        assert int(spliced[1]) > 0
        assert ended.wait(20)  # the other side was closed with it
    finally:
        stop.set()
        c.close()
        stop_proc(p)
