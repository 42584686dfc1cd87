"""POST /vms/<id>/type against a real daemon and pane host with stand-in agents: every marker,
every refusal with nothing typed anywhere, virtual paths and the completion blank, concurrent
requests into one window, and bodies of every wrong shape."""
import threading
import time

import pytest

from daemon_util import serving, wait_for
from sessions_util import curl
from typing_util import TypingDaemon, index_ref, shell_ref, typed

MARKERS = {"TANDREL_TYPE_OK", "TANDREL_TYPE_HELD", "TANDREL_TYPE_UNCONFIRMED",
           "TANDREL_TYPE_REFUSED identity", "TANDREL_TYPE_REFUSED agent",
           "TANDREL_TYPE_REFUSED shell", "TANDREL_TYPE_REFUSED gone", ""}


@pytest.fixture(scope="module")
def daemon():
    yield from serving(TypingDaemon())


def output(reply):
    status, body = reply
    assert status == 200, body
    assert list(body) == ["typeRoute", "output"] and body["typeRoute"] is True
    return body["output"]


def test_echoing_agent_gets_its_line_and_ok(daemon):
    index, _, record = daemon.window("echo")
    daemon.wait_screen(index, "ready")
    assert output(daemon.type(index_ref(index), "hello there")) == "TANDREL_TYPE_OK"
    daemon.wait_screen(index, "got: [hello there]")
    assert typed(record) == b"hello there\n"
    assert "hello there" not in "\n".join(daemon.log_lines()), "typed text stays out of the log"


def test_dialog_holds_the_text_and_nothing_is_typed(daemon):
    for mode in ("dialog", "menu"):
        index, _, record = daemon.window(mode)
        daemon.wait_screen(index, "1. ")
        started = time.monotonic()
        assert output(daemon.type(index_ref(index), "yes")) == "TANDREL_TYPE_HELD", mode
        assert time.monotonic() - started < 5, "held at once, without waiting"
        time.sleep(0.5)
        assert typed(record) == b"", mode


def test_silent_agent_is_unconfirmed_after_two_enters(daemon):
    index, _, record = daemon.window("silent")
    assert output(daemon.type(index_ref(index), "anyone?")) == "TANDREL_TYPE_UNCONFIRMED"
    wait_for(lambda: typed(record) == b"anyone?\n\n", 10, f"two Enters: {typed(record)!r}")


def test_shell_runs_the_command_and_shows_its_output(daemon):
    index, _ = daemon.shell()
    daemon.wait_screen(index, "$")
    assert output(daemon.type(shell_ref(index), "echo sum-$((6*7))")) == "TANDREL_TYPE_OK"
    daemon.wait_screen(index, "sum-42")


def test_refusals_type_nothing_anywhere(daemon):
    agent, agent_id, agent_record = daemon.window("silent", options={
        "@display": "Claude in app", "@worktree": "feat"})
    other, _, other_record = daemon.window("silent", options={"@worktree": "feat-2"})
    shell, _ = daemon.shell()
    cases = [
        (shell_ref(agent), "TANDREL_TYPE_REFUSED agent"),
        (index_ref(shell), "TANDREL_TYPE_REFUSED shell"),
        (index_ref(9999), "TANDREL_TYPE_REFUSED gone"),
        ({"ref": {"index": {"_0": str(agent)}}}, "TANDREL_TYPE_REFUSED gone"),
        ({"ref": {"index": {}}}, "TANDREL_TYPE_REFUSED gone"),
        ({"ref": {"worktree": {"_0": 5}}}, "TANDREL_TYPE_REFUSED gone"),
        ({"ref": {"worktree": {"_0": "no-such"}}}, "TANDREL_TYPE_REFUSED gone"),
        ({"ref": {"windowID": {"_0": "@99999"}}}, "TANDREL_TYPE_REFUSED gone"),
        ({"ref": {"pane": {"_0": agent}}}, "TANDREL_TYPE_REFUSED gone"),
        (index_ref(agent, expectWindowID="@99999"), "TANDREL_TYPE_REFUSED identity"),
        (index_ref(agent, expectWorktree="main"), "TANDREL_TYPE_REFUSED identity"),
        (index_ref(agent, expectDisplay="Codex in app"), "TANDREL_TYPE_REFUSED identity"),
        (index_ref(agent, expectDisplay="X", expectDisplayAlt="Y"),
         "TANDREL_TYPE_REFUSED identity"),
        ({"ref": {"windowID": {"_0": agent_id}}, "expectWorktree": "feat-2"},
         "TANDREL_TYPE_REFUSED identity"),
        ({"ref": {"worktree": {"_0": "feat"}}, "foreground": {"shell": True}},
         "TANDREL_TYPE_REFUSED agent"),
    ]
    for target, want in cases:
        assert output(daemon.type(target, "rm -rf nothing")) == want, target
    time.sleep(0.5)
    assert typed(agent_record) == b"" and typed(other_record) == b""
    assert "rm -rf nothing" not in daemon.capture(shell)


def test_expectations_and_refs_that_pass(daemon):
    a, a_id, a_record = daemon.window("echo", options={"@display": "Y", "@worktree": "wt"})
    b, _, b_record = daemon.window("echo", options={"@worktree": "wt"})
    for index in (a, b):
        daemon.wait_screen(index, "ready")
    # The last window of a worktree; the display's alternative; the window's own id.
    assert output(daemon.type({"ref": {"worktree": {"_0": "wt"}}}, "to b")) == "TANDREL_TYPE_OK"
    assert output(daemon.type(index_ref(a, expectDisplay="X", expectDisplayAlt="Y",
                                        expectWindowID=a_id, expectWorktree="wt"),
                              "to a")) == "TANDREL_TYPE_OK"
    assert output(daemon.type({"ref": {"windowID": {"_0": a_id}}}, "a again")) == \
        "TANDREL_TYPE_OK"
    assert typed(a_record) == b"to a\na again\n"
    assert typed(b_record) == b"to b\n"


def test_virtual_paths_arrive_real_and_paths_get_the_completion_blank(daemon):
    index, _, record = daemon.window("echo")
    daemon.wait_screen(index, "ready")
    home = str(daemon.home)
    cases = [
        ("look at /home/ubuntu/proj/a.py", f"look at {home}/proj/a.py "),
        ("ask @reviewer", "ask @reviewer "),
        ("/compact", "/compact"),
        ("done ", "done "),
    ]
    for text, want in cases:
        before = typed(record)
        assert output(daemon.type(index_ref(index), text)) == "TANDREL_TYPE_OK", text
        got = wait_for(lambda: typed(record)[len(before):], 10, f"nothing arrived for {text!r}")
        assert got == (want + "\n").encode(), text


def test_two_requests_into_one_window_each_arrive_whole(daemon):
    index, _, record = daemon.window("echo")
    daemon.wait_screen(index, "ready")
    texts = [f"message {n} " + "words " * 40 + "end" for n in range(2)]
    results = [None, None]

    def send(n):
        results[n] = output(daemon.type(index_ref(index), texts[n]))

    threads = [threading.Thread(target=send, args=(n,)) for n in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert results == ["TANDREL_TYPE_OK", "TANDREL_TYPE_OK"]
    lines = typed(record).decode().splitlines()
    assert sorted(lines) == sorted(texts), lines


@pytest.mark.parametrize("body", [
    {"text": "x"},
    {"target": index_ref(0)},
    {"target": index_ref(0), "text": 5},
    {"target": index_ref(0), "text": None},
    {"target": {}, "text": "x"},
    {"target": None, "text": "x"},
    {"target": "index 0", "text": "x"},
    {"target": {"ref": {"index": 0}}, "text": "x"},
    {"target": {"ref": {"index": {"_0": 0}, "worktree": {"_0": "a"}}}, "text": "x"},
    {"target": {"ref": {"index": {"_0": 0}}, "expectDisplay": 3}, "text": "x"},
    {"target": {"ref": {"index": {"_0": 0}}, "foreground": "shell"}, "text": "x"},
])
def test_bad_bodies_answer_400(daemon, body):
    status, reply = curl(daemon, "POST", "/vms/local/type", body)
    assert status == 400
    assert list(reply) == ["typeRoute", "error"]
    assert reply == {"typeRoute": True, "error": "target and text required"}


def test_hostile_texts_never_crash(daemon):
    index, _, record = daemon.window("silent")
    # Invalid UTF-8 makes the body unreadable as JSON: no text.
    status, reply = curl(daemon, "POST", "/vms/local/type",
                         b'{"target": {"ref": {"index": {"_0": 0}}}, "text": "\xff\xfe"}')
    assert status == 400 and reply["typeRoute"] is True
    for text in ("nul \u0000 inside", "a" * (1 << 20)):
        assert output(daemon.type(index_ref(index), text, timeout=120)) in MARKERS
    status, health = curl(daemon, "GET", "/health")
    assert status == 200 and health["status"] == "ok"
    assert b"nul \x00 inside" in typed(record)
