"""The per-session verbs over control.sock with stand-in agents in real pane-host windows: the
checks and their texts, the record changes in sessions.json and the windows they close, the
argument lists of relaunched agents, typing, keys and review messages reaching the agent, a
reused window index left alone, the transcript tail, and a clone relaunched inside the clone."""
import re
import subprocess

import pytest

from daemon_util import serving, wait_for
from sessions_util import curl
from verbs_util import VerbDaemon

UNKNOWN = "AAAAAAAA-0000-4000-8000-0000000000FF"
NOT_AVAILABLE = {"error": "Not available on a native machine"}


@pytest.fixture(scope="module")
def daemon():
    yield from serving(VerbDaemon())


# Reconciliation keeps these in step with the window at any moment; the verbs own the rest.
RECONCILED = ("agentAlive", "agentSeenAt", "lastSeenAt", "launchingSince")


def verb_owned(record):
    return {k: v for k, v in record.items() if k not in RECONCILED}


def args_of(daemon, count):
    """The arguments of the agent started as number `count`, without the claude wiring."""
    started = daemon.wait_started(count + 1)[count]
    return started, started["args"][3:]


def test_every_check_answers_its_text(daemon):
    sid, _ = daemon.start_session()
    cases = [
        ("keys", {"keys": [1, None, True]}, 400, "keys required on a live session"),
        ("keys", {"keys": "Enter"}, 400, "keys required on a live session"),
        ("keys", {"keys": [str(i) for i in range(13)]}, 400, "keys required on a live session"),
        ("send", {"text": ""}, 400, "text required"),
        ("send", {"text": ["x"]}, 400, "text required"),
        ("rename", {"title": "   "}, 400, "title required"),
        ("review", {"op": "drop"}, 400, "op must be add, remove, viewed or send"),
        ("review", {"op": "add", "text": 3}, 400, "text required"),
        ("review", {"op": "remove", "comment": "x"}, 400, "comment required"),
        ("review", {"op": "viewed"}, 400, "path required"),
        ("branch-merge", {}, 400, "not a branch session"),
        ("branch-request", {"into": "-x"}, 400, "not a branch session"),
        ("branch-pr", {}, 400, "not a branch session"),
        ("branch-discard", {}, 400, "not a branch session"),
        ("fly", {}, 501, "fly isn't available on a native machine"),
    ]
    def verb_fields():
        return verb_owned(daemon.session(sid))
    before = verb_fields()
    for verb, body, status, error in cases:
        assert daemon.verb(sid, verb, body) == (status, {"error": error}), (verb, body)
    for body in ("[1]", "not json", '"text"', ""):
        assert daemon.verb(sid, "send", body) == (400, {"error": "text required"}), body
    assert verb_fields() == before
    assert daemon.verb(UNKNOWN, "fly") == (404, {"error": "unknown session"})
    assert daemon.verb(UNKNOWN.lower(), "close") == (404, {"error": "unknown session"})
    for path in ("/agent-sessions/not-an-id/close", f"/agent-sessions/{sid}",
                 f"/agent-sessions/{sid[:-1]}%zz/close"):
        assert curl(daemon, "POST", path, {}) == (404, NOT_AVAILABLE), path
    assert curl(daemon, "GET", f"/agent-sessions/{sid}/close") == (404, NOT_AVAILABLE)
    assert daemon.verb(sid, "branch-keep") == (200, {"ok": True})


def test_signin_verbs_answer_for_the_sessions_agent(daemon):
    sid, _ = daemon.start_session(tool="codex")
    assert daemon.verb(sid, "signin-state") == (200, {"tool": "codex", "phase": "idle"})
    assert daemon.verb(sid, "signin-code", {"code": ""}) == (400, {"error": "code required"})
    assert daemon.verb(sid, "signin-code", {"code": "ABCD-1234"}) == \
        (400, {"error": "no sign-in under way"})
    assert daemon.verb(sid, "signin-cancel") == (200, {"tool": "codex", "phase": "idle"})


@pytest.mark.parametrize("verb", ["close", "archive", "delete", "forget"])
def test_ending_verbs_close_the_window_and_change_the_record(daemon, verb):
    sid, window = daemon.start_session()
    encoded = "%" + format(ord(sid[0]), "02x") + sid[1:].lower()
    assert daemon.verb(encoded, verb) == (200, {"ok": True})
    assert window not in daemon.windows() or \
        daemon.windows()[window]["options"].get("@tandrel_session") != sid
    s = daemon.session(sid)
    if verb == "forget":
        assert s is None
        return
    assert "windowIndex" not in s
    if verb == "delete":
        assert "deletedAt" in s
        return
    assert s["agentAlive"] is False and "endedAt" in s
    assert ("archivedAt" in s) == (verb == "archive")


def test_archive_of_a_closed_session_keeps_its_end_and_unarchive_clears(daemon):
    sid, _ = daemon.start_session()
    daemon.verb(sid, "close")
    ended = daemon.session(sid)["endedAt"]
    assert daemon.verb(sid, "archive") == (200, {"ok": True})
    s = daemon.session(sid)
    assert s["endedAt"] == ended and "archivedAt" in s
    daemon.verb(sid, "unarchive")
    assert "archivedAt" not in daemon.session(sid)


def test_relaunches_start_the_agent_with_the_right_arguments(daemon):
    sid, _ = daemon.start_session(message="first task")
    count = len(daemon.started())
    daemon.verb(sid, "close")
    assert daemon.verb(sid, "resume", {"message": "carry on"}) == (200, {"ok": True})
    started, args = args_of(daemon, count)
    assert args == ["--continue", "carry on"] and started["cwd"] == str(daemon.home)
    s = daemon.session(sid)
    assert "endedAt" not in s and "resumedAt" in s and "windowIndex" in s
    window = daemon.windows()[s["windowIndex"]]
    assert window["options"]["@tandrel_session"] == sid
    daemon.wait_screen(s["windowIndex"], "ready")

    assert daemon.verb(sid, "restart") == (200, {"ok": True})
    _, args = args_of(daemon, count + 1)
    assert args == ["first task"], "no conversation known: the opening message again"
    owned = [w for w in daemon.windows().values() if w["options"].get("@tandrel_session") == sid]
    assert len(owned) == 1, "the old window was closed"

    daemon.verb(sid, "close")
    assert daemon.verb(sid, "send", {"text": "from send"}) == (200, {"ok": True})
    _, args = args_of(daemon, count + 2)
    assert args == ["--continue", "from send"]


def test_resume_of_a_live_session_only_unarchives(daemon):
    sid, window = daemon.start_session()
    count = len(daemon.started())
    daemon.verb(sid, "close")
    daemon.verb(sid, "resume")
    daemon.wait_started(count + 1)
    daemon.verb(sid, "archive")
    daemon.verb(sid, "resume")
    s = daemon.session(sid)
    daemon.wait_screen(s["windowIndex"], "ready")
    before = verb_owned(daemon.session(sid))
    assert daemon.verb(sid, "resume") == (200, {"ok": True})
    after = verb_owned(daemon.session(sid))
    before.pop("archivedAt", None)
    assert after == before
    assert len(daemon.started()) == count + 2


def test_typing_keys_and_review_reach_the_agent_in_order(daemon):
    sid, window = daemon.start_session()
    assert daemon.verb(sid, "send", {"text": "hello agent"}) == (200, {"ok": True})
    daemon.wait_screen(window, "hello agent\n>", limit=60)
    assert daemon.verb(sid, "keys", {"keys": ["x", "y", 5, "z", "Enter"]}) == (200, {"ok": True})
    daemon.wait_screen(window, "xyz\n>", limit=30)

    for body in ({"op": "add", "text": " first ", "file": "a.c", "line": 3},
                 {"op": "add", "text": "second", "file": ""}):
        assert daemon.verb(sid, "review", body) == (200, {"ok": True})
    assert daemon.verb(sid, "review", {"op": "send"}) == (200, {"ok": True, "sent": 2})
    daemon.wait_screen(window, "2. ``: second", limit=60)
    screen = daemon.capture(window)
    assert screen.index("Review comments on your changes") < screen.index("1. `a.c` line 3: first")
    assert daemon.verb(sid, "review", {"op": "send"}) == (200, {"ok": True, "sent": 0})
    comments = daemon.session(sid)["reviewComments"]
    assert all("sentAt" in c for c in comments) and comments[1]["file"] == ""


def test_rename_nickname_and_links(daemon):
    sid, window = daemon.start_session()
    daemon.verb(sid, "rename", {"title": "  Better name "})
    s = daemon.session(sid)
    assert s["title"] == s["launchDisplay"] == "Better name" and s["userTitled"] is True
    assert daemon.windows()[window]["options"]["@display"] == "Better name"
    daemon.verb(sid, "nickname", {"nickname": "@@bob@ "})
    assert daemon.session(sid)["nickname"] == "bob"
    daemon.verb(sid, "nickname", {"nickname": "@"})
    assert "nickname" not in daemon.session(sid)
    daemon.verb(sid, "delegation-link", {"parentSessionID": UNKNOWN.lower(), "delegationID": 4})
    s = daemon.session(sid)
    assert s["parentSessionID"] == UNKNOWN and "delegationID" not in s
    daemon.verb(sid, "delegation-link")
    assert "parentSessionID" not in daemon.session(sid)


def test_a_reused_window_index_is_never_closed_or_typed_into(daemon, tmp_path):
    sid, window = daemon.start_session()
    daemon.panes("kill-window", index=window)
    sink = tmp_path / "typed"
    sink.write_text("")
    other = daemon.panes("new-window", newWindow={
        "argv": ["bash", "-c", f"stty -echo; cat > {sink}"], "cwd": str(daemon.home),
        "cols": 80, "rows": 24})["result"]
    assert other["index"] == window, "the lowest free index is reused"
    daemon.panes("set-option", index=window, key="@tandrel_session", value=UNKNOWN)
    assert daemon.session(sid).get("windowIndex") in (window, None)
    daemon.verb(sid, "send", {"text": "not for you"})
    daemon.verb(sid, "keys", {"keys": ["q", "Enter"]})
    daemon.verb(sid, "close")
    assert window in daemon.windows()
    daemon.panes("send-keys", index=window, keys=["marker", "Enter"])
    wait_for(lambda: "marker" in sink.read_text(), 30, "the other window stopped reading")
    assert sink.read_text() == "marker\n"
    daemon.panes("kill-window", index=window)


def test_transcript_is_the_files_last_24_mib(daemon):
    proj = daemon.home / "big"
    proj.mkdir()
    sid, _ = daemon.start_session("/home/ubuntu/big")
    assert daemon.transcript(sid)[0] == 404
    folder = daemon.home / ".claude" / "projects" / re.sub(r"[^A-Za-z0-9]", "-", str(proj))
    folder.mkdir(parents=True)
    big = folder / "conversation.jsonl"
    with open(big, "wb") as f:
        for i in range(26 * 1024):
            f.write((b"%06d" % i) * 170 + b"\n\x00\xff")
    status, tail = daemon.transcript(sid)
    assert status == 200
    want = subprocess.run(["tail", "-c", "25165824", str(big)], capture_output=True,
                          check=True).stdout
    assert len(tail) == 24 << 20 and tail == want
    assert curl(daemon, "GET", "/agent-sessions/transcript") == (400, {"error": "Bad session id"})
    assert curl(daemon, "GET", f"/agent-sessions/{UNKNOWN}/transcript") == \
        (404, {"error": "No transcript"})


def test_a_clone_relaunches_inside_the_clone(daemon, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    daemon.git(work, "init", "-q")
    daemon.commit(work, "README", "cloned\n")
    bare = tmp_path / "proj.git"
    daemon.git(tmp_path, "clone", "-q", "--bare", str(work), str(bare))
    count = len(daemon.started())
    sid, _ = daemon.start_session("/home/ubuntu/clones", limit=60, cloneURL=f"file://{bare}")
    assert daemon.started()[count]["cwd"] == str(daemon.home / "clones" / "proj")
    daemon.verb(sid, "close")
    assert daemon.verb(sid, "resume") == (200, {"ok": True})
    started = daemon.wait_started(count + 2)[count + 1]
    assert started["cwd"] == str(daemon.home / "clones" / "proj")
    assert started["args"][3:] == ["--continue"]
    assert daemon.session(sid)["cwd"] == "/home/ubuntu/clones"
