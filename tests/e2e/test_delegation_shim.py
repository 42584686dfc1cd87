"""`tandrel-halvorn __mcp-delegation` under the MCP SDK's client, against the daemon's hub and the
probe's hub with fake relays of the far side."""
import json
import subprocess
import time

import pytest

from conftest import BIN
from daemon_util import Daemon, short_data_dir, wait_for
from delegation_util import (
    LOST_TEXT,
    NO_RELAY_TEXT,
    FakeRelay,
    ProbeHub,
    like_a_server,
    log_text,
    mcp,
    mcp_background,
    relayed_result,
    shim_env,
)

# The tools and required properties, in catalogue order.
CATALOGUE = [
    ("worktree_create", ["title"]), ("worktree_status", []), ("worktree_merge", []),
    ("delegate", ["title", "brief"]), ("request", ["to", "text"]), ("list_peers", []),
    ("list_delegations", []), ("read_inbox", []), ("wait", []), ("ask", ["question"]),
    ("report", ["text"]), ("deliver", ["summary"]), ("answer", ["ask_id", "text"]),
    ("steer", ["delegation_id", "text"]), ("close_delegation", ["delegation_id", "verdict"]),
    ("cancel", ["delegation_id"]),
]


def result_of(lines):
    for line in lines:
        if "result" in line or "error" in line:
            return line
    raise AssertionError(f"no result in {lines!r}")


@pytest.fixture
def data():
    return short_data_dir()


def test_the_daemon_serves_the_catalogue_to_the_sdk_client():
    d = Daemon().start()
    try:
        wait_for((d.data / "delegation.sock").exists, what="delegation.sock")
        rc, lines, err = mcp(d.data, "list", window=3)
        assert rc == 0, err
        hello = lines[0]
        assert hello["server"] == {"name": "tandrel-delegation", "version": "1.1.0"}
        for tool in ("`delegate`", "`wait`", "`worktree_merge`", "`deliver`", "`answer`"):
            assert tool in hello["instructions"]
        assert lines[1] == {"ping": True}
        tools = lines[2]["tools"]
        assert [(t["name"], t["inputSchema"].get("required", [])) for t in tools] == CATALOGUE
        agent = tools[3]["inputSchema"]["properties"]["tool"]
        assert agent["enum"] == ["claude", "codex", "grok", "kimi", "omp"]
        assert lines[-1] == {"closed": True}
    finally:
        d.close()


def test_a_call_no_relay_takes_is_refused_after_the_grace(data):
    hub = ProbeHub(data, grace=2)
    try:
        rc, lines, err = mcp(data, "call", "wait", "{}")
        assert rc == 0, err
        call = result_of(lines)
        assert call["result"] == {"content": [{"type": "text", "text": NO_RELAY_TEXT}],
                                  "isError": True}
        assert call["ms"] >= 2000
    finally:
        hub.close()


def test_a_parked_relay_takes_the_held_call(data):
    hub = ProbeHub(data, grace=60)
    relay = FakeRelay(data.parent / "relay.sock", like_a_server(relayed_result))
    try:
        client = mcp_background(data, "call", "request", '{"to":"@nick","text":"hi"}', window=3)
        wait_for(lambda: "holding it up to 60 s" in log_text(data), limit=30,
                 what="the held call")
        hub.park(relay.path)
        out, err = client.communicate(timeout=60)
        assert client.returncode == 0, err
        lines = [json.loads(x) for x in out.decode().splitlines()]
        assert result_of(lines)["result"] == {"content": [{"type": "text", "text": "relayed"}]}
        assert "delegation: 1 held call(s) go to the relay" in log_text(data)
        assert relay.lines[0] == "tandrel-hello w3"
        calls = [json.loads(x) for x in relay.lines[1:]]
        assert [c["method"] for c in calls] == ["tools/call"]
        assert calls[0]["params"]["arguments"] == {"to": "@nick", "text": "hi"}
    finally:
        relay.close()
        hub.close()


def test_a_relay_dropping_mid_call_gives_the_lost_reply(data):
    hub = ProbeHub(data, grace=60)
    relay = FakeRelay(data.parent / "relay.sock", like_a_server(lambda msg: "close"))
    try:
        hub.park(relay.path)
        rc, lines, err = mcp(data, "call", "delegate", '{"title":"t","brief":"b"}')
        assert rc == 0, err
        assert result_of(lines)["result"] == {
            "content": [{"type": "text", "text": LOST_TEXT}], "isError": True}
        assert "delegation: relay stream lost with 1 call(s) under way" in log_text(data)
    finally:
        relay.close()
        hub.close()


def test_a_shim_started_before_its_hub_waits_for_it_and_ends_with_its_input(data):
    data.mkdir(parents=True)
    shim = subprocess.Popen([BIN, "__mcp-delegation"], env=shim_env(data),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        shim.stdin.write(b'{"jsonrpc":"2.0","id":"first","method":"ping"}\n')
        shim.stdin.flush()
        time.sleep(0.5)
        assert shim.poll() is None
        hub = ProbeHub(data, grace=2)
        try:
            assert shim.stdout.readline() == b'{"jsonrpc":"2.0","id":"first","result":{}}\n'
            shim.stdin.close()
            assert shim.wait(timeout=10) == 0
            assert shim.stdout.read() == b""
            assert shim.stderr.read() == b""  # log lines go to the log file only
        finally:
            hub.close()
    finally:
        if shim.poll() is None:
            shim.kill()


def test_the_sdk_client_meets_a_hub_that_comes_late(data):
    client = mcp_background(data, "list")
    time.sleep(1)
    hub = ProbeHub(data, grace=2)
    try:
        out, err = client.communicate(timeout=60)
        assert client.returncode == 0, err
        lines = [json.loads(x) for x in out.decode().splitlines()]
        assert len(lines[2]["tools"]) == 16
        assert lines[-1] == {"closed": True}
    finally:
        hub.close()


def test_an_orphaned_shim_with_nothing_to_do_ends_without_a_daemon(data):
    data.mkdir(parents=True)
    started = time.monotonic()
    proc = subprocess.run([BIN, "__mcp-delegation"], env=shim_env(data), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30)
    assert proc.returncode == 0
    assert proc.stdout == b""
    # A shim that kept waiting for a daemon runs into the 30 s limit; a loaded machine needs room.
    assert time.monotonic() - started < 15
