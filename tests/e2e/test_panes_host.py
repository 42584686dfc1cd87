"""The panehost process: single instance, windows through the socket, shutdown, stale sockets,
and bad input that must not disturb other clients."""
import os
import shutil
import socket
import struct
import subprocess
import tempfile

import pytest

from conftest import run
from daemon_util import wait_for
from paneswire import PaneHost, answers, last_log_line, sock_path


@pytest.fixture
def host(data_dir):
    h = PaneHost(data_dir)
    yield h
    h.stop()


def test_second_panehost_ends_at_once_silently(host):
    r = run(["panehost"], timeout=10)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert host.proc.poll() is None


def test_window_runs_bash_and_answers_by_index(host):
    w = host.new_window(["bash", "--norc", "--noprofile"], cols=0, rows=0)
    assert (w["index"], w["id"], w["paneId"], w["tty"]) == (0, "@0", "%0", "/dev/pty/tandrel-0")
    assert (w["width"], w["height"], w["alive"], w["active"]) == (200, 50, True, True)
    assert "exitCode" not in w
    r = host.call("send-keys", index=0, keys=["echo he''llo-$((6*7))", "Enter"])
    assert r == {"ok": True}
    wait_for(lambda: "hello-42" in host.capture(0), what="the echo")
    missing = host.call("get", index=9)
    assert missing == {"ok": False, "error": "can't find window: 9", "code": "nowindow"}


def test_shutdown_refuses_with_windows_unless_forced(host, data_dir):
    for _ in range(2):
        host.new_window(["sleep", "600"])
    assert host.call("shutdown") == {"ok": False, "error": "pane host has 2 windows"}
    assert answers(data_dir)["windows"] == 2
    assert host.call("shutdown", force=True) == {"ok": True}
    assert host.proc.wait(10) == 0
    assert not os.path.exists(sock_path(data_dir))
    assert last_log_line(data_dir).endswith("panes: pane host exiting (2 windows closed)")


def test_socket_left_by_a_crashed_host_is_replaced(data_dir):
    h = PaneHost(data_dir)
    h.proc.kill()
    h.proc.wait()
    assert os.path.exists(sock_path(data_dir))
    h2 = PaneHost(data_dir)
    try:
        assert answers(data_dir)["pid"] == h2.proc.pid
    finally:
        h2.stop()
        h.stop()


def test_bad_input_leaves_other_clients_served(host):
    host.new_window(["sleep", "600"])
    keeper = host.conn()
    cases = [
        b"{not json\n",
        b"\n",
        b"[]\n",
        b'{"op":"get","index":"0"}\n',
        b'{"op":"frobnicate"}\n',
        b'{"op":"new-window","newWindow":{"argv":"sleep"}}\n',
    ]
    c = host.conn()
    for line in cases:
        c.send(line)
        r = c.line()
        assert r["ok"] is False and r["error"], (line, r)
        assert keeper.call("get")["ok"], line
    assert c.call("get")["ok"], "the connection stays usable after bad lines"
    c.close()

    # Attached connections: an oversized frame, and a client vanishing inside a frame.
    for bad in (struct.pack(">cI", b"d", (1 << 20) + 1), struct.pack(">cI", b"d", 100) + b"x" * 10):
        a = host.conn()
        assert a.call("attach", attach={"index": 0, "cols": 0, "rows": 0}) == {"ok": True}
        a.send(bad)
        a.s.shutdown(socket.SHUT_WR)
        a.close()
        assert keeper.call("get")["ok"]
    wait_for(lambda: keeper.call("list-clients")["result"] == [], what="the clients to go")

    # A request line past 64 MiB ends only that connection.
    big = host.conn()
    try:
        big.send(b'{"op":"paste","text":"' + b"a" * ((64 << 20) + 65536))
    except OSError:
        pass
    with pytest.raises((EOFError, ConnectionResetError)):
        big.line()
    big.close()
    assert keeper.call("get")["ok"]
    keeper.close()


def test_peer_of_another_user_is_refused(host, data_dir):
    if os.geteuid() != 0:
        pytest.skip("needs root to connect as another user")
    # A hard link in an open folder, with the socket opened to all, leaves the server's own
    # check as the only barrier.
    open_dir = tempfile.mkdtemp()
    os.chmod(open_dir, 0o755)
    link = os.path.join(open_dir, "panes.sock")
    os.link(sock_path(data_dir), link)
    os.chmod(link, 0o777)
    probe = (
        "import os,socket,sys\n"
        "os.setgid(65534); os.setuid(65534)\n"
        "s=socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1])\n"
        "print('connected', flush=True)\n"
        "try:\n"
        "    s.sendall(b'{\"op\":\"hello\",\"version\":1}\\n')\n"
        "    print(repr(s.recv(100)))\n"
        "except (BrokenPipeError, ConnectionResetError):\n"
        "    print(repr(b''))\n"
    )
    try:
        r = subprocess.run(["/usr/bin/python3", "-c", probe, link], capture_output=True,
                           timeout=20)
    finally:
        shutil.rmtree(open_dir)
    assert r.stdout.split() == [b"connected", b"b''"], r
    assert answers(data_dir)["version"] == 1
    assert "panes: refused a connection from uid 65534" in open(
        os.path.join(str(data_dir), "logs", "tandrel-halvorn.log")).read()
