"""Starting agent sessions over control.sock with stand-in agents: the records and windows,
every refusal, attachments from real tar archives, approvals with the Codex flags read back as
TOML, clones from a real bare repository, and the stored files."""
import base64
import io
import json
import os
import pathlib
import shutil
import stat
import subprocess
import tarfile
import tempfile
import tomllib

import pytest

from daemon_util import wait_for
from sessions_util import AgentDaemon, curl

NOT_INSTALLED = " isn't installed on this machine. Install it from Agents in the Tandrel Halvorn menu."


@pytest.fixture(scope="module")
def daemon():
    # "&", "<" and ">" in the data folder reach the Codex flags, which must not escape them.
    data = pathlib.Path(tempfile.mkdtemp(prefix="hd&<>-", dir="/tmp")) / "data"
    d = AgentDaemon(agents=("claude", "codex", "kimi", "omp"), data=data)
    d.start()
    yield d
    d.close()


def start(daemon, **body):
    return curl(daemon, "POST", "/agent-sessions/start", body)


def launched(daemon, limit=20, **body):
    """Starts an agent and waits for it: the reply and what the agent was started with."""
    count = len(daemon.started())
    status, reply = start(daemon, **body)
    assert status == 200, reply
    return reply, daemon.wait_started(count + 1, limit)[count]


def test_start_opens_a_window_and_records_the_session(daemon):
    (daemon.home / "proj").mkdir()
    reply, started = launched(daemon, tool="claude", cwd="/home/ubuntu/proj",
                              extraArgs=["--x", 3])
    assert reply["ok"] is True and isinstance(reply["window"], int)
    assert started["agent"] == "claude"
    assert started["cwd"] == str(daemon.home / "proj")
    assert started["args"] == ["--settings", str(daemon.data / "claude-settings.json"),
                               f"--mcp-config={daemon.data / 'claude-mcp.json'}", "--x"]
    sessions = {s["id"]: s for s in daemon.sessions_file()}
    s = sessions[reply["id"]]
    assert s["tool"] == "claude" and s["title"] == "Claude in proj"
    assert s["cwd"] == "/home/ubuntu/proj" and s["windowIndex"] == reply["window"]
    assert s["launchDisplay"] == "Claude in proj" and s["profileID"]
    assert "openingMessage" not in s and "cloneURL" not in s
    window = daemon.panes("get", index=reply["window"])["result"]
    assert window["options"]["@tandrel_session"] == reply["id"]
    assert window["options"]["@display"] == "Claude in proj"
    assert window["name"] == "claude"


def test_stored_files_are_private_and_readable(daemon):
    launched(daemon, tool="kimi", message="hello")
    for name in ("sessions.json", "host-id"):
        assert stat.S_IMODE(os.stat(daemon.data / name).st_mode) == 0o600, name
    host_id = (daemon.data / "host-id").read_text()
    assert host_id == host_id.upper() and len(host_id) == 36
    text = (daemon.data / "sessions.json").read_text()
    assert text.startswith("[\n  {\n    \"id\": ")
    assert all(s["profileID"] == host_id for s in json.loads(text))
    assert not (daemon.data / "sessions.json.tmp").exists()


@pytest.mark.parametrize("body,status,error", [
    ({"tool": "vim"}, 400, "unknown agent vim"),
    ({"tool": "grok"}, 400, "Grok Build" + NOT_INSTALLED),
    ({"cwd": "//server/share"}, 400,
     "network paths (\\\\server\\share) aren't supported on this machine"),
    ({"cwd": "/home/ubuntu/a\"b"}, 400,
     '/home/ubuntu/a"b: folder name has characters Tandrel Kelm can\'t use (only letters, digits, '
     'space and -_./+)'),
    ({"cwd": "/home/ubuntu/nothing-here"}, 400, "No folder /home/ubuntu/nothing-here on this machine"),
    ({"cwd": "/home/ubuntu/c1", "cloneURL": "--upload-pack=touch /tmp/x"}, 400,
     "Not a repository address to clone: --upload-pack=touch /tmp/x"),
    ({"cwd": "/home/ubuntu/c2", "cloneURL": "https://example.com/.."}, 400,
     "Not a repository address to clone: https://example.com/.."),
])
def test_start_refusals_record_nothing(daemon, body, status, error):
    before = len(daemon.sessions_file()) if (daemon.data / "sessions.json").exists() else 0
    assert start(daemon, **body) == (status, {"error": error})
    after = len(daemon.sessions_file()) if (daemon.data / "sessions.json").exists() else 0
    assert after == before
    assert not (daemon.home / "c1").exists() and not (daemon.home / "c2").exists()


def test_message_and_attachments_reach_the_agent(daemon, tmp_path):
    # A folder packed by GNU tar and one packed by python's tarfile, and a plain file, into a
    # home with no product folder yet.
    shutil.rmtree(daemon.home / ".tandrel", ignore_errors=True)
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    (src / "sub" / "a.txt").write_text("from gnu tar")
    os.chmod(src / "sub", 0o755)
    os.chmod(src / "sub" / "a.txt", 0o644)
    gnu = subprocess.run(["tar", "-C", str(src), "-cf", "-", "sub"], capture_output=True,
                         check=True).stdout
    py = io.BytesIO()
    with tarfile.open(fileobj=py, mode="w") as tf:
        info = tarfile.TarInfo("notes/b.txt")
        payload = b"from tarfile"
        info.size = len(payload)
        tf.addfile(info, io.BytesIO(payload))
    b64 = lambda b: base64.b64encode(b).decode()
    attachments = [
        {"name": "C:\\Users\\me\\log.txt", "data": b64(b"log line\n")},
        {"name": "gnu", "data": b64(gnu), "folder": True},
        {"name": "/", "data": b64(b"skipped")},
        {"name": "bad", "data": "%%%"},
        {"name": "py", "data": b64(py.getvalue()), "folder": True},
    ]
    reply, started = launched(daemon, tool="omp", message="Look at these",
                              attachments=attachments)
    text = started["args"][-1]
    head, _, paths = text.partition("\n\n")
    assert head == "Look at these"
    paths = paths.split("\n")
    drops = daemon.home / ".tandrel" / "drops"
    assert [p.rsplit("_", 1)[0].rsplit("_", 1)[1] for p in paths] == ["0", "1", "4"]
    assert all(p.startswith(str(drops) + "/") for p in paths)
    log, gnu_dir, py_dir = (drops / os.path.basename(p) for p in paths)
    assert log.read_text() == "log line\n" and log.name.endswith("_0_log.txt")
    assert (gnu_dir / "sub" / "a.txt").read_text() == "from gnu tar"
    assert (py_dir / "notes" / "b.txt").read_text() == "from tarfile"
    assert not list(drops.glob("*.tar")), "archives are removed once unpacked"
    # The user's alone, the product folder included: every folder 0700, every file 0600.
    tandrel = daemon.home / ".tandrel"
    modes = {str(p.relative_to(tandrel)): stat.S_IMODE(p.lstat().st_mode)
             for p in [tandrel, *tandrel.rglob("*")]}
    assert len(modes) == 9, modes
    assert modes == {name: 0o700 if (tandrel / name).is_dir() else 0o600 for name in modes}
    s = {x["id"]: x for x in daemon.sessions_file()}[reply["id"]]
    assert s["openingMessage"] == "Look at these" and s["title"] == "Look at these"


def test_attachments_without_a_message_title_the_session(daemon):
    reply, started = launched(daemon, tool="kimi",
                              attachments=[{"name": "shot.png", "data": "cG5n"}])
    text = started["args"][-1]
    assert "\n" not in text and text.endswith("_0_shot.png")
    s = {x["id"]: x for x in daemon.sessions_file()}[reply["id"]]
    virtual = "/home/ubuntu/.tandrel/drops/" + os.path.basename(text)
    assert s["title"] == (virtual if len(virtual) <= 60 else virtual[:57] + "…")
    assert "openingMessage" not in s


def set_setting(daemon, key, value):
    path = daemon.data / "settings.json"
    settings = json.loads(path.read_text()) if path.exists() else {}
    settings[key] = value
    tmp = path.with_name("settings.json.test")
    tmp.write_text(json.dumps(settings))
    os.replace(tmp, path)


@pytest.mark.parametrize("tool,level,flags", [
    ("claude", "full", ["--dangerously-skip-permissions"]),
    ("claude", "auto", ["--permission-mode", "auto"]),
    ("claude", "sometimes", []),
    ("kimi", "auto", ["--yolo"]),
    ("kimi", "full", ["--auto"]),
    ("omp", "auto", []),
    ("omp", "full", ["--auto-approve"]),
])
def test_approval_levels_add_their_flags(daemon, tool, level, flags):
    set_setting(daemon, f"approvals.{tool}", level)
    args = launched(daemon, tool=tool, extraArgs=["--after"])[1]["args"]
    wiring = 3 if tool == "claude" else 0
    assert args[wiring:] == flags + ["--after"]


@pytest.mark.parametrize("level,overrides", [
    ("ask", {}),
    ("auto", {"approval_policy": "never", "sandbox_mode": "workspace-write"}),
    ("full", {"approval_policy": "never", "sandbox_mode": "danger-full-access"}),
])
def test_codex_gets_the_delegation_server_as_toml(daemon, level, overrides):
    set_setting(daemon, "approvals.codex", level)
    args = launched(daemon, tool="codex")[1]["args"]
    assert args[0::2] == ["-c"] * (len(args) // 2) and len(args) % 2 == 0
    entries = [tomllib.loads(e) for e in args[1::2]]
    server = entries[0]["mcp_servers"]["delegation"]
    assert server["command"] == str(daemon.data / "bin" / "tandrel-halvorn")
    assert "&<>" in server["command"]
    assert args[1].startswith('mcp_servers.delegation.command="') and "\\u00" not in args[1]
    merged = {}
    for e in entries[1:4]:
        merged.update(e["mcp_servers"]["delegation"])
    assert merged == {"args": ["__mcp-delegation"],
                      "env_vars": ["TMUX", "TMUX_PANE", "TANDREL_WINDOW", "TANDREL_CONTROL"],
                      "default_tools_approval_mode": "approve"}
    got = {}
    for e in entries[4:]:
        got.update(e)
    assert got == overrides


def git(*args, cwd=None):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@x", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@x")
    subprocess.run(["git", *args], cwd=cwd, env=env, check=True, capture_output=True)


@pytest.fixture(scope="module")
def bare_repo(tmp_path_factory):
    top = tmp_path_factory.mktemp("repos")
    work = top / "work"
    work.mkdir()
    git("init", "-q", "-b", "main", cwd=work)
    (work / "README").write_text("cloned\n")
    git("add", "README", cwd=work)
    git("commit", "-qm", "first", cwd=work)
    bare = top / "o'reilly.git"
    git("clone", "-q", "--bare", str(work), str(bare))
    return bare


def test_clone_fetches_the_repository_and_starts_the_agent_inside(daemon, bare_repo):
    set_setting(daemon, "approvals.claude", "ask")
    reply, started = launched(daemon, limit=60, tool="claude", cwd="/home/ubuntu/clones/x",
                              cloneURL=f"file://{bare_repo}/", message="it's here")
    assert started["cwd"] == str(daemon.home / "clones" / "x" / "o'reilly")
    assert (daemon.home / "clones" / "x" / "o'reilly" / "README").read_text() == "cloned\n"
    assert started["args"][-1] == "it's here"
    s = {x["id"]: x for x in daemon.sessions_file()}[reply["id"]]
    assert s["cloneURL"] == f"file://{bare_repo}/" and s["cwd"] == "/home/ubuntu/clones/x"


@pytest.mark.parametrize("url", [
    "--upload-pack=touch {marker}",
    "-u touch {marker}",
])
def test_option_like_addresses_run_nothing(daemon, tmp_path, url):
    marker = tmp_path / "ran"
    status, reply = start(daemon, cwd="/home/ubuntu/opt", cloneURL=url.format(marker=marker))
    assert status == 400 and reply["error"].startswith("Not a repository address to clone: -")
    assert not marker.exists() and not (daemon.home / "opt").exists()


def test_a_clone_that_fails_leaves_the_agent_unstarted(daemon, tmp_path):
    marker = tmp_path / "ran"
    count = len(daemon.started())
    status, reply = start(daemon, cwd="/home/ubuntu/ext",
                          cloneURL=f"ext::sh -c touch% {marker}")
    assert status == 200, reply  # the window opens; git refuses the transport inside it
    window = reply["window"]
    wait_for(lambda: not daemon.panes("get", index=window).get("result", {}).get("alive", False),
             30, "the clone window never ended")
    assert not marker.exists()
    assert len(daemon.started()) == count


def test_pane_host_down_answers_500_and_records_nothing(daemon):
    before = len(daemon.sessions_file())
    daemon.stop_pane_host()
    status, reply = start(daemon, tool="claude")
    # A cached connection fails on its next write, a fresh one at the dial: either is the cause.
    assert status == 500 and reply["error"].startswith("Couldn't open a window: "), reply
    assert ("pane host: " in reply["error"] or "panes.sock" in reply["error"]), reply
    assert len(daemon.sessions_file()) == before


def test_bad_store_is_kept_aside_and_the_daemon_starts_empty():
    d = AgentDaemon(agents=("claude",))
    try:
        d.data.mkdir(parents=True)
        bad = '[{"id":"A","createdAt":"tomorrow"}]'
        (d.data / "sessions.json").write_text(bad)
        d.start()
        status, state = curl(d, "GET", "/state")
        assert status == 200 and state["agentSessions"] == []
        kept = list(d.data.glob("sessions.json.bad-*"))
        assert len(kept) == 1 and kept[0].read_text() == bad
        assert any(line == f'sessions: couldn\'t read sessions.json: bad date "tomorrow" — kept as {kept[0]}'
                   for line in d.log_lines())
        assert start(d)[0] == 200
        assert len(d.sessions_file()) == 1 and kept[0].read_text() == bad
    finally:
        d.close()
