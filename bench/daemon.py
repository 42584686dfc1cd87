"""What the benchmarks that drive a private `serve` over control.sock share."""
import json
import socket
import time


def wait_socket(path, limit=60):
    """Returns once something accepts on the Unix socket at path; exits the run after limit s."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(path))
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {path}")


def request(sock, method, path, body=None, timeout=60):
    """One HTTP/1.1 exchange over the Unix socket: (status, raw reply body)."""
    data = b"" if body is None else json.dumps(body).encode()
    head = (f"{method} {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(data)}\r\n"
            "Connection: close\r\n\r\n").encode()
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(timeout)
        s.connect(str(sock))
        s.sendall(head + data)
        # One reused buffer: recv(n) allocates n bytes per call, which costs more than the
        # daemon's reply on replies of megabytes.
        out, buf = bytearray(), bytearray(1 << 20)
        view = memoryview(buf)
        while n := s.recv_into(view):
            out += view[:n]
    head, _, reply = bytes(out).partition(b"\r\n\r\n")
    return int(head.split()[1]), reply


def panes_call(sock, op, **keys):
    """One pane host request on panes.sock after the hello: its decoded reply."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(str(sock))
        f = s.makefile("rwb")
        f.write(json.dumps({"op": "hello", "version": 1}).encode() + b"\n")
        f.flush()
        f.readline()
        f.write(json.dumps({"op": op, **keys}).encode() + b"\n")
        f.flush()
        return json.loads(f.readline())


def stop_pane_host(path):
    """Ends the pane host that serve started for the run; it outlives the daemon by design."""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(str(path))
            s.sendall(b'{"op":"shutdown","force":true}\n')
            s.shutdown(socket.SHUT_WR)
            s.recv(4096)
    except OSError:
        return
    deadline = time.monotonic() + 10
    while path.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
