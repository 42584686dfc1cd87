"""Relay offers parked by the SSH server's delegation-mcp channels, with OpenSSH's ssh as the far
side: offers of connections that have ended hold nothing once the next one parks."""
import os
import socket

import pytest

from daemon_util import end_process, wait_for
from delegation_util import HELLO_LOCAL
from sshserver_util import Server

ENDED = 40
# Descriptors a few live connections and the hub's own streams may hold; each ended offer that
# stayed would hold one more.
MARGIN = 10


@pytest.fixture
def hub_server():
    s = Server(hub=True)
    yield s
    s.close()


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def local_stream(path):
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.settimeout(20)
    c.connect(str(path))
    c.sendall(b"tandrel-hello w1\n")
    assert c.recv(len(HELLO_LOCAL), socket.MSG_WAITALL) == HELLO_LOCAL
    return c


def test_offers_of_ended_connections_let_their_descriptors_go(hub_server):
    s = hub_server
    key = s.authorize("alice")
    before = descriptors(s.proc.pid)
    # Streams the hub serves itself, opened before any offer: each park moves one on, which
    # shows that it has parked. No other stream reaches an offer until the end.
    locals_ = [local_stream(s.hub_path) for _ in range(ENDED + 1)]

    def park(local):
        relay = s.popen(key, "tandrel-fatclient/1 delegation-mcp")
        assert local.recv(1) == b""
        local.close()
        return relay

    for local in locals_[:ENDED]:
        end_process(park(local))
    live = park(locals_[ENDED])
    try:
        wait_for(lambda: descriptors(s.proc.pid) < before + MARGIN, limit=20,
                 what="descriptors of the ended connections let go")
        shim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        shim.settimeout(20)
        shim.connect(str(s.hub_path))
        shim.sendall(b"tandrel-hello w2\n")
        assert live.stdout.readline() == b"tandrel-hello w2\n", "the live offer takes a stream"
        shim.close()
    finally:
        end_process(live)
