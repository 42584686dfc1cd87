"""The SSH client against the embedded SSH server: a login with the machine's own key reaches
the control verb, and an exec the server refuses is the client's "exec refused"."""
import pytest

from sshd_util import client_key, probe
from sshserver_util import CONTROL, server  # noqa: F401 (server: the fixture)

TOKEN = "tandrel-peer-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
HEALTH = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"


@pytest.fixture
def data(tmp_path):
    d = tmp_path / "data"
    d.mkdir(mode=0o700)
    return d


def run_exec(server, data, command, input=b""):
    return probe(["exec", server.addr, server.user, TOKEN, "--", command], data, input=input)


@pytest.mark.parametrize("comment,refused", [
    ("tandrel-account:desk", False),
    # A key the account lists as another machine's may only attach that machine.
    ("tandrel-account:machine:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", True),
])
def test_the_control_verb_runs_or_is_refused_by_the_key_kind(server, data, comment, refused):
    line, _ = client_key(data)
    kind, blob = line.split()[:2]
    assert server.command(f"add {kind} {blob} {comment}") == "ok"
    out = run_exec(server, data, CONTROL, input=HEALTH)
    if refused:
        assert out.returncode == 1
        assert out.stderr.decode().strip().endswith("error: ssh: exec refused")
        assert server.wait_log("srv: refused tandrel-fatclient/1 control")
    else:
        assert out.returncode == 0, out.stderr
        assert out.stdout.startswith(b"HTTP/1.1 200")
        assert server.control.requests[-1].startswith(b"GET /health")
    # Either way the host key was pinned at the first login, in our own file.
    assert TOKEN in (data / "known_hosts").read_text()
