"""The state documents against the system's own tools, adoption of agents started by hand
with no request made, the dialog flag, and the tab, grid, folder and fallback routes, with bad
input that must get each row's answer."""
import os
import subprocess
import time

import pytest

from conftest import BIN
from daemon_util import serving, wait_for
from sessions_util import AgentDaemon, curl

NOT_AVAILABLE = {"error": "Not available on a native machine"}


@pytest.fixture(scope="module")
def daemon():
    yield from serving(AgentDaemon(agents=("claude", "codex")))


def new_window(daemon, argv, cwd):
    """A window opened on the pane host directly, as a user's own program would be."""
    reply = daemon.panes("new-window", newWindow={"argv": argv, "cwd": str(cwd)})
    assert reply.get("ok"), reply
    return reply["result"]["index"]


def state(daemon):
    status, doc = curl(daemon, "GET", "/state")
    assert status == 200
    return doc


def tab(daemon, index):
    for t in state(daemon)["vms"][0]["tabs"]:
        if t["index"] == index:
            return t
    return None


def proc_meminfo_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemTotal")


def proc_uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def test_documents_describe_this_machine(daemon):
    doc = state(daemon)
    assert list(doc) == ["version", "supportsPush", "hostKind", "hostOS", "hostAPI", "workspaces",
                         "vms", "agentSessions", "gridLayout", "automations", "tasks",
                         "pendingPrompts", "subscriptions", "shell"]
    assert (doc["version"], doc["hostKind"], doc["hostOS"], doc["hostAPI"], doc["shell"]) == \
        (1, "agent-host", "linux", 2, "ok")
    host = subprocess.run(["hostname"], capture_output=True, text=True, check=True).stdout.strip()
    short = host if host.startswith(".") else host.split(".")[0]
    name = short.lower() + "-native"
    ws = doc["workspaces"][0]
    assert ws["name"] == name and ws["id"] == (daemon.data / "host-id").read_text()
    assert ws["memoryGB"] == proc_meminfo_bytes() >> 30
    nproc = int(subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout)
    assert ws["cpuCount"] == nproc and ws["state"] == "running"
    vm = doc["vms"][0]
    assert vm["name"] == name and vm["home"] == "/home/ubuntu" and vm["mounts"] == []
    assert abs(vm["uptimeSeconds"] - proc_uptime()) <= 2
    assert abs(vm["bootedAt"] - (time.time() - proc_uptime())) <= 2
    first = vm
    wait_for(lambda: state(daemon)["vms"][0]["uptimeSeconds"] > first["uptimeSeconds"], 10,
             "uptime never moved")
    assert state(daemon)["vms"][0]["bootedAt"] == first["bootedAt"]
    status, vms = curl(daemon, "GET", "/vms")
    assert status == 200 and len(vms["vms"]) == 1
    assert {k: v for k, v in vms["vms"][0].items() if k != "uptimeSeconds"} == \
        {k: v for k, v in state(daemon)["vms"][0].items() if k != "uptimeSeconds"}


class PinnedDaemon(AgentDaemon):
    def start(self):
        self.proc = subprocess.Popen(["taskset", "-c", "0", BIN, "serve"], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.wait_healthy()
        return self


def test_cpu_count_follows_the_affinity_the_daemon_started_with():
    d = PinnedDaemon(agents=())
    try:
        d.start()
        pinned = subprocess.run(["taskset", "-c", "0", "nproc"], capture_output=True, text=True,
                                check=True).stdout
        assert state(d)["workspaces"][0]["cpuCount"] == int(pinned) == 1
    finally:
        d.close()


def test_agents_started_by_hand_are_adopted_by_the_ticker_alone(daemon):
    app = daemon.home / "app"
    app.mkdir()
    index = new_window(daemon, [str(daemon.bin / "codex"), "--by-hand"], app)
    # No request reaches the daemon meanwhile: only its own 5 s ticker can find the agent.
    started = time.monotonic()
    found = wait_for(lambda: [s for s in daemon.sessions_file() if s.get("windowIndex") == index]
                     if (daemon.data / "sessions.json").exists() else None,
                     20, "the agent was never adopted")
    assert time.monotonic() - started < 15
    s = found[0]
    assert (s["tool"], s["title"], s["cwd"], s["agentAlive"]) == \
        ("codex", "Codex in app", "/home/ubuntu/app", True)
    assert s["launchDisplay"] == "codex"
    option = daemon.panes("show-option", index=index, key="@tandrel_session")["result"]
    assert option == {"value": s["id"], "set": True}
    assert f"sessions: adopted codex in window {index} (/home/ubuntu/app)" in daemon.log_lines()

    # The tab shows the agent as ps sees it.
    t = tab(daemon, index)
    assert t["agent"]["tool"] == "codex" and t["agent"]["alive"] is True
    pid = t["agent"]["pid"]
    now = time.time()
    ps = subprocess.run(["ps", "-o", "etimes=,args=", "-p", str(pid)], capture_output=True,
                        text=True, check=True).stdout.split(None, 1)
    assert ps[1].startswith("codex ")
    # Both count from the kernel's whole-second boot time: a second each way, and the gap
    # between the two readings.
    assert abs(t["agent"]["startedAt"] - (now - int(ps[0]))) <= 3, (t["agent"], ps, now)
    assert t["title"] == "codex" and t["cwd"] == "/home/ubuntu/app"
    assert t["agentStatus"] == "done"

    # Ending the window ends the session; the record stays.
    assert daemon.panes("kill-window", index=index)["ok"]
    ended = wait_for(lambda: [x for x in state(daemon)["agentSessions"]
                              if x["id"] == s["id"] and "endedAt" in x], 10, "never ended")
    assert "windowIndex" not in ended[0] and ended[0]["agentAlive"] is False


def test_a_dialog_on_screen_shows_as_needing_input(daemon):
    index = new_window(daemon, ["/usr/bin/env", "HALVORN_STANDIN_MODE=dialog",
                                str(daemon.bin / "claude")], daemon.home)
    wait_for(lambda: (tab(daemon, index) or {}).get("agentStatus") == "needsInput", 20,
             "the dialog was never noticed")
    assert daemon.panes("send-keys", index=index, keys=["Enter"])["ok"]
    wait_for(lambda: tab(daemon, index)["agentStatus"] == "done", 20,
             "the answered dialog still shows")
    # A status the agent's hooks reported wins over what the screen says.
    assert daemon.panes("set-option", index=index, key="@tandrel_status", value="working")["ok"]
    wait_for(lambda: tab(daemon, index)["agentStatus"] == "working", 20, "status not shown")


def test_tab_route_opens_selects_and_closes_shell_windows(daemon):
    before = {w["index"] for w in daemon.panes("list")["result"]}
    assert curl(daemon, "POST", "/sessions/any/tab", {"action": "new"}) == (200, {"ok": True})
    windows = daemon.panes("list")["result"]
    shell = [w for w in windows if w["index"] not in before]
    assert len(shell) == 1 and shell[0]["name"] == "shell"
    assert shell[0]["cwd"] == str(daemon.home) and "@tandrel_session" not in shell[0]["options"]
    index = shell[0]["index"]
    assert curl(daemon, "POST", "/sessions/tab", {"action": "select", "index": index}) == \
        (200, {"ok": True})
    # The documents share a refresh younger than 500 ms, so the new window may show late.
    wait_for(lambda: (tab(daemon, index) or {}).get("active") is True, 10, "not selected")
    for body in ({"action": "close"}, {"action": "close", "index": str(index)},
                 {"action": "close", "index": 1e300}, {"action": "select", "index": -1}):
        assert curl(daemon, "POST", "/sessions/x/tab", body) == (200, {"ok": True}), body
    assert tab(daemon, index) is not None
    assert curl(daemon, "POST", "/sessions/x/tab", {"action": "close", "index": index + 0.7}) == \
        (200, {"ok": True})
    wait_for(lambda: tab(daemon, index) is None, 10, "the shell window stayed")
    assert curl(daemon, "POST", "/sessions/x/tab", {"action": "zap"}) == \
        (400, {"error": "action must be select, new or close"})
    failures = [l for l in daemon.log_lines() if l.startswith("sessions: tab close: ")]
    assert len(failures) == len(set(failures)), "each failure text is logged once"


def test_grid_layout_and_folders(daemon):
    assert curl(daemon, "GET", "/grid-layout") == (200, {"cells": []})
    cells = [{"id": "a", "w": 2}, [1, 2], "x"]
    assert curl(daemon, "POST", "/grid-layout", {"cells": cells}) == (200, {"ok": True})
    assert curl(daemon, "GET", "/grid-layout") == (200, {"cells": cells})
    assert state(daemon)["gridLayout"] == {"cells": cells}
    assert curl(daemon, "POST", "/grid-layout", {"cells": "no"}) == (200, {"ok": True})
    assert curl(daemon, "GET", "/grid-layout") == (200, {"cells": []})

    for name in ("proj10", "Proj9", ".hidden", "proj1"):
        (daemon.home / "work" / name).mkdir(parents=True)
    (daemon.home / "work" / "file.txt").write_text("x")
    os.symlink(daemon.home / "work" / "proj1", daemon.home / "work" / "zlink")
    assert curl(daemon, "POST", "/agent-sessions/folders", {"path": "/home/ubuntu/work"}) == \
        (200, {"folders": ["proj1", "Proj9", "proj10", "zlink"]})
    status, home = curl(daemon, "POST", "/agent-sessions/folders", {})
    assert status == 200 and "work" in home["folders"] and "app" in home["folders"]
    assert curl(daemon, "POST", "/agent-sessions/folders", {"path": "/nope"}) == \
        (200, {"folders": []})


@pytest.mark.parametrize("method,path,body,status,reply", [
    ("PUT", "/state", None, 404, NOT_AVAILABLE),
    ("POST", "/machines/link", {}, 404, NOT_AVAILABLE),
    ("GET", "/halvorn/nosuch", None, 404, {"error": "unknown halvorn verb nosuch"}),
    # The key routes reach the SSH server's key file, which refuses what is no key and removes
    # nothing without a word when it holds nothing.
    ("POST", "/remote/keys", {"key": "ssh-ed25519 AAAA"}, 400,
     {"error": "Not a valid public key: couldn't parse it (supported: ed25519, ecdsa)"}),
    ("DELETE", "/remote/keys/1", None, 200, {"ok": True}),
    ("POST", "/vms/1/type", {"text": "hi"}, 400,
     {"typeRoute": True, "error": "target and text required"}),
])
def test_fallback_answers(daemon, method, path, body, status, reply):
    assert curl(daemon, method, path, body) == (status, reply)


@pytest.mark.parametrize("path,body,status", [
    ("/agent-sessions/start", b'{"tool":["claude"],"cwd":{"x":1},"extraArgs":"--x"}', 200),
    # A body that is not valid JSON text is an empty one: claude in the home.
    ("/agent-sessions/start", b'{"tool":"claude","cwd":"/home/ubuntu/\xff\xfe"}', 200),
    ("/agent-sessions/start", b'{"attachments":[{"name":"a","data":"\xff=="}]}', 200),
    ("/agent-sessions/start", b'{"tool":"claude", "cwd": 1e999}', 200),
    ("/agent-sessions/folders", b'{"path":"/home/ubuntu/%zz"}', 200),
    ("/sessions/%zz/tab", b'{"action":"close","index":-9.3e18}', 200),
    ("/sessions/x/tab", b'{"action":"select","index":1e400}', 400),
    ("/grid-layout", b'{"cells":' + b"[" * 100 + b"]" * 100 + b"}", 200),
    ("/agent-sessions/start", b"\x00\x01not json", 200),
])
def test_bad_input_gets_the_rows_answer(daemon, path, body, status):
    got, reply = curl(daemon, "POST", path, body)
    assert got == status, reply
    assert isinstance(reply, dict)
    assert curl(daemon, "GET", "/health")[0] == 200
