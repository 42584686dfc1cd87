"""One-shot commands over control.sock: both modes, time-outs over the whole tree, the fixed
answers, home mapping both ways, the output cap, and the bash start-up file."""
import os
import random
import stat
import subprocess
import time

import pytest

from daemon_util import get, serving
from hostexec_util import HostDaemon, exec_


@pytest.fixture(scope="module")
def daemon():
    yield from serving(HostDaemon())


def running(pattern):
    return subprocess.run(["pgrep", "-f", pattern], capture_output=True).returncode == 0


def gone_within(pattern, limit=20):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if not running(pattern):
            return True
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("body,status,reply", [
    ({"argv": ["printf", "%s|", "a b", "c"]}, 200,
     {"stdout": "a b|c|", "stderr": "", "exitCode": 0}),
    ({"command": "echo out; echo err >&2; exit 3"}, 200,
     {"stdout": "out\n", "stderr": "err\n", "exitCode": 3}),
    ({"argv": ["no-such-program-zz", "x"]}, 200,
     {"stdout": "", "stderr": "no-such-program-zz: command not found\n", "exitCode": 127}),
    ({"argv": ["./relative-prog"]}, 200,
     {"stdout": "", "stderr": "./relative-prog: command not found\n", "exitCode": 127}),
    ({"command": ""}, 400, {"error": "Missing 'command' field"}),
    ({"argv": ["echo", 1]}, 400, {"error": "Missing 'command' field"}),
    ({}, 400, {"error": "Missing 'command' field"}),
    ({"argv": [], "command": "echo fallback"}, 200,
     {"stdout": "fallback\n", "stderr": "", "exitCode": 0}),
    ({"command": "kill -9 $$"}, 200, {"stdout": "", "stderr": "", "exitCode": -1}),
])
def test_replies(daemon, body, status, reply):
    assert exec_(daemon, body) == (status, reply)


def test_malformed_body_is_an_empty_one(daemon):
    assert exec_(daemon, "not json") == (400, {"error": "Missing 'command' field"})


def test_home_is_mapped_both_ways(daemon):
    (daemon.home / "notes.txt").write_text("my notes")
    assert exec_(daemon, {"argv": ["cat", "/home/ubuntu/notes.txt"]})[1]["stdout"] == "my notes"
    assert exec_(daemon, {"command": "cat /home/ubuntu/notes.txt"})[1]["stdout"] == "my notes"
    # the command runs in the home, with HOME set to it; both come back virtual
    status, reply = exec_(daemon, {"command": "pwd; echo $HOME; readlink -f ~ >&2"})
    assert reply == {"stdout": "/home/ubuntu\n/home/ubuntu\n", "stderr": "/home/ubuntu\n",
                     "exitCode": 0}
    # a real home path inside argv text reaches the program mapped, not as typed
    status, reply = exec_(daemon, {"argv": ["sh", "-c", 'test "$1" = "$HOME/x" && echo same',
                                            "sh", "/home/ubuntu/x"]})
    assert reply["stdout"] == "same\n"


def test_echoed_base64_content_is_mapped(daemon):
    import base64
    script = base64.b64encode(b"cat /home/ubuntu/notes.txt\n").decode()
    (daemon.home / "notes.txt").write_text("inside")
    status, reply = exec_(daemon, {"command": f"echo {script} | base64 -d > /home/ubuntu/s.sh; "
                                              "bash /home/ubuntu/s.sh"})
    assert reply == {"stdout": "inside", "stderr": "", "exitCode": 0}
    assert (daemon.home / "s.sh").read_text() == f"cat {daemon.home}/notes.txt\n"


@pytest.mark.parametrize("mode", ["command", "argv"])
def test_timeout_ends_the_whole_tree(daemon, mode):
    marker = f"{random.randint(100000, 999999)}"
    script = (f"setsid sleep 3{marker} & setsid sh -c 'sleep 4{marker}' & "
              f"sleep 5{marker} & echo started; sleep 6{marker}")
    body = {"command": script} if mode == "command" else {"argv": ["bash", "-c", script]}
    body["timeout"] = 1.5
    start = time.monotonic()
    status, reply = exec_(daemon, body)
    assert time.monotonic() - start >= 1.5
    assert (status, reply["exitCode"], reply["stdout"]) == (200, 124, "started\n")
    for n in "3456":
        assert gone_within(f"sleep {n}{marker}"), f"sleep {n}{marker} still runs"


def test_short_timeout_waits_a_second(daemon):
    start = time.monotonic()
    assert exec_(daemon, {"command": "sleep 5", "timeout": 0.2})[1]["exitCode"] == 124
    assert time.monotonic() - start >= 1.0


def test_background_child_ends_with_the_command(daemon):
    marker = f"{random.randint(100000, 999999)}"
    status, reply = exec_(daemon, {"command": f"sleep 7{marker} >/dev/null 2>&1 & echo ok"})
    assert reply == {"stdout": "ok\n", "stderr": "", "exitCode": 0}
    assert gone_within(f"sleep 7{marker}")


def test_output_cap_keeps_the_daemon_healthy(daemon):
    status, reply = exec_(daemon, {"command": "head -c 100000000 /dev/zero | tr '\\0' a; echo end",
                                   "timeout": 280}, timeout=300)
    assert status == 200 and reply["exitCode"] == 0
    assert len(reply["stdout"]) == 64 << 20
    assert set(reply["stdout"]) == {"a"}
    assert get(daemon.sock, "/health")[0] == 200
    assert exec_(daemon, {"argv": ["echo", "still here"]})[1]["stdout"] == "still here\n"


def test_bash_env_file_is_written_and_sourced(daemon):
    path = daemon.data / "bin" / "bash-env.sh"
    assert path.read_text() == "# Generated by Tandrel Halvorn; rewritten at every start.\n"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o644
    status, reply = exec_(daemon, {"command": "echo $BASH_ENV; type -t git; git --version"})
    lines = reply["stdout"].splitlines()
    assert lines[0] == str(path)
    assert lines[1] == "file"
    assert lines[2].startswith("git version")
    env = dict(os.environ, BASH_ENV=str(path))
    real = subprocess.run(["bash", "--noprofile", "--norc", "-c", "type -t git"], env=env,
                          capture_output=True, text=True, timeout=30)
    assert (real.returncode, real.stdout, real.stderr) == (0, "file\n", "")


def test_serve_logs_the_bash_it_found(daemon):
    lines = [l for l in daemon.log_lines() if l.startswith("serve: shell ")]
    assert len(lines) == 1
    bash = lines[0].removeprefix("serve: shell ")
    assert os.path.isabs(bash) and os.access(bash, os.X_OK) and bash.endswith("/bash")
    status, reply = exec_(daemon, {"command": "echo $TANDREL_GIT_BASH"})
    assert reply["stdout"] == bash + "\n"

