"""serve: start, running-daemon test, curl as a peer client, ordered stop, stale sockets."""
import json
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import BIN
from daemon_util import Daemon, env_for, get, short_data_dir

HEALTH = {"status": "ok", "service": "tandrel-halvorn", "debugEnabled": False,
          "hostOS": "linux", "hostAPI": 2}


@pytest.fixture
def daemon():
    d = Daemon()
    yield d
    d.close()


def test_health_through_ctl_and_curl_then_ordered_stop(daemon):
    daemon.start()
    ctl = daemon.run("ctl", "health")
    assert ctl.returncode == 0, ctl.stderr
    assert ctl.stdout == (json.dumps(HEALTH, indent=2) + "\n").encode()

    curl = subprocess.run(["curl", "-s", "--unix-socket", str(daemon.sock), "http://x/health"],
                          capture_output=True, timeout=30)
    assert curl.returncode == 0
    assert json.loads(curl.stdout) == HEALTH

    second = daemon.run("serve")
    assert second.returncode == 0
    assert second.stderr == b"serve: Tandrel Halvorn is already running\n"
    assert get(daemon.sock, "/health") == (200, HEALTH)

    rc, err = daemon.stop(signal.SIGTERM)
    assert rc == 0, err.decode(errors="replace")[-4000:]
    assert not daemon.sock.exists()
    lines = daemon.log_lines()
    port = daemon.env["TANDREL_HALVORN_SSH_PORT"]
    assert lines == [
        f"serve: tandrel-halvorn 1.0.1 starting (linux/amd64, data {daemon.data})",
        f"serve: shell {shutil.which('bash')}",
        f"control: listening on {daemon.sock}",
        f"delegation: listening on {daemon.data / 'delegation.sock'}",
        f"[remote] embedded SSH server listening on 127.0.0.1:{port}.",
        f"serve: ssh on 127.0.0.1:{port}",
        "serve: terminated — stopping",
    ]
    for name in ("tandrel-halvorn", "tmux", "ps", "python3"):
        copy = daemon.data / "bin" / name
        assert copy.read_bytes() == open(BIN, "rb").read(), name
        assert os.stat(copy).st_mode & 0o777 == 0o755


def test_interrupt_is_logged_by_its_word(daemon):
    daemon.start()
    rc, err = daemon.stop(signal.SIGINT)
    assert rc == 0, err.decode(errors="replace")[-4000:]
    assert daemon.log_lines()[-1] == "serve: interrupt — stopping"
    assert not daemon.sock.exists()


def test_stale_socket_after_kill_9_is_replaced(daemon):
    daemon.start()
    daemon.proc.kill()
    daemon.proc.communicate()
    assert daemon.sock.exists()
    assert daemon.run("ctl", "health").returncode == 1

    daemon.start()
    assert get(daemon.sock, "/health") == (200, HEALTH)
    assert daemon.stop()[0] == 0


def test_two_serve_started_together_leave_one_daemon(daemon):
    procs = [subprocess.Popen([BIN, "serve"], env=daemon.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
             for _ in range(4)]
    try:
        deadline = time.monotonic() + 20
        while sum(p.poll() is None for p in procs) > 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        running = [p for p in procs if p.poll() is None]
        assert len(running) == 1
        for p in procs:
            if p is running[0]:
                continue
            assert p.returncode == 0
            assert p.stderr.read() == b"serve: Tandrel Halvorn is already running\n"
        daemon.proc = running[0]
        daemon.wait_healthy()
        rc, err = daemon.stop()
        assert rc == 0, err
        assert not daemon.sock.exists()
        assert daemon.log_lines().count("serve: terminated — stopping") == 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.communicate()


def test_data_folder_that_cannot_be_prepared_exits_1(tmp_path):
    p = subprocess.run([BIN, "serve"], env=env_for("relative/data"), capture_output=True,
                       timeout=30, cwd=tmp_path)
    assert p.returncode == 1
    assert p.stderr.startswith(b"serve: ") and p.stderr.endswith(b"\n")
    assert not (tmp_path / "relative").exists()


def test_socket_that_cannot_be_listened_on_exits_1():
    # A data folder so deep that control.sock's path does not fit an AF_UNIX address.
    base = short_data_dir().parent
    d = Daemon(base / ("d" * 120))
    try:
        p = d.run("serve")
        assert p.returncode == 1
        assert d.log_lines()[-1].startswith("serve: control: ")
    finally:
        d.close()
