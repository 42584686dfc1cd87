"""The embedded SSH server under bad and heavy input: it keeps answering."""
import concurrent.futures
import socket
import time

from sshserver_util import CONTROL, reply_body, server  # noqa: F401  (fixture)


def answers(server, key):
    r = server.ssh(key, CONTROL, stdin=b"GET /health HTTP/1.1\r\n\r\n", timeout=60)
    return r.returncode == 0 and reply_body(r.stdout)[0].startswith("HTTP/1.1 200")


def connect(server):
    c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    return c


def closed_within(c, seconds):
    """Whether the server closes `c` within `seconds`, reading whatever it sends first."""
    c.settimeout(seconds)
    end = time.time() + seconds
    try:
        while time.time() < end:
            if not c.recv(65536):
                return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True
    return False


def test_bytes_that_are_no_ssh_and_cut_off_handshakes_are_dropped(server):
    key = server.authorize("alice")
    garbage = connect(server)
    garbage.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" + bytes(range(256)) * 64)
    assert closed_within(garbage, 20)
    # A client that says hello and then stops half way through the key exchange.
    cut = connect(server)
    cut.sendall(b"SSH-2.0-OpenSSH_9.2\r\n\x00\x00\x01")
    banner = cut.recv(256)
    assert banner.startswith(b"SSH-2.0-")
    cut.close()
    assert answers(server, key)


def test_dozens_of_logins_at_once(server):
    key = server.authorize("alice")
    with concurrent.futures.ThreadPoolExecutor(max_workers=40) as pool:
        results = list(pool.map(lambda _: answers(server, key), range(40)))
    assert all(results)


def test_exec_commands_and_terminals_of_any_size(server):
    key = server.authorize("alice")
    for command in ("", "x" * 120000, "\x01\x02\x1b[2J" * 1000):
        r = server.ssh(key, command, timeout=60)
        assert r.returncode in (1, 255), (len(command), r.stderr)
    r = server.ssh(key, "menu please", extra=("-tt",), timeout=60)
    assert r.returncode == 1
    assert answers(server, key)


def test_a_silent_connection_is_closed_at_the_deadline_and_others_go_on(server):
    key = server.authorize("alice")
    silent = connect(server)
    started = time.time()
    # Not before the deadline: logins go on meanwhile.
    assert not closed_within(silent, 5)
    assert answers(server, key)
    assert closed_within(silent, 140)
    elapsed = time.time() - started
    assert 115 <= elapsed <= 135, elapsed
    assert answers(server, key)
