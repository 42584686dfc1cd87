"""The flyout page in headless Chromium: the --preview output under a test binding that answers
from a table or forwards to a real daemon's control.sock."""
import copy
import json

import pytest

from daemon_util import wait_for
from pages_util import DOWN, ok, page_fixtures
from sessions_util import AgentDaemon, curl

STATUS = {"version": "1.0.1", "machineName": "Studio", "agentsRunning": 2,
          "account": {"signedIn": True}, "attach": {"linked": False},
          "ssh": {"port": 2223, "fingerprint": "256 SHA256:hAsH1 tandrel-halvorn (ED25519)"}}
STATE = {"shell": "/usr/bin/bash", "vms": [{"tabs": []}], "agentSessions": []}
TABS = [
    {"index": 1, "title": "Refactor", "cwd": "/home/ubuntu/src", "agent": {"tool": "claude"},
     "agentStatus": "working"},
    {"index": 2, "title": "Flaky test", "cwd": "/srv/x", "agent": {"tool": "codex"},
     "agentStatus": "needsInput"},
    {"index": 3, "title": "Notes", "cwd": "/home/ubuntu", "agent": {"tool": "claude"},
     "agentStatus": "done"},
    {"index": 4, "title": "bash", "cwd": "/home/ubuntuX"},
    {"index": 5, "title": "Other", "cwd": "/tmp", "agent": {"tool": "newbot"}},
]


def table(status=None, state=None, update=None, servers=None, **more):
    t = {"GET /halvorn/status": ok(status or STATUS), "GET /state": ok(state or STATE),
         "GET /halvorn/update-status": ok(update or {"available": False, "current": "1.0.1", "installing": False}),
         "GET /halvorn/servers": ok({"servers": servers or []})}
    t.update(more)
    return t


def with_(base, **changes):
    out = copy.deepcopy(base)
    out.update(changes)
    return out


# The browser with the flyout open on `t`; every test ends without a script error.
module_page, b = page_fixtures("flyout")


def status_line(b):
    return b.eval("[document.getElementById('dot').className, "
                  "document.getElementById('statusLine').textContent]")


def toast(b, text):
    return b.wait_text(text, "#toast")


@pytest.mark.parametrize("status,state,dot,line", [
    (with_(STATUS, attach={"awaitingApproval": True, "linked": True, "target": {"name": "Mac"}}),
     None, "dot busy", "Waiting for approval on Mac"),
    (with_(STATUS, attach={"linked": True, "target": {"name": "Outer", "device": {"name": "Dev Mac"}}}),
     None, "dot good", "Attached to Dev Mac as Studio"),
    (with_(STATUS, attach={"error": "refused", "target": {"name": "Mac"}}), None, "dot bad", "Mac: refused"),
    (with_(STATUS, attach={"target": {"name": "Mac"}}), None, "dot busy", "Connecting to Mac…"),
    (with_(STATUS, account={"enrolling": True}), None, "dot busy", "Signing in…"),
    (STATUS, None, "dot", "Signed in as Studio"),
    (with_(STATUS, account={}), None, "dot", "This PC isn't signed in to Tandrel"),
    (STATUS, {"status": 404, "body": None}, "dot bad", "HTTP 404"),
    (STATUS, {"status": 500, "body": {"error": "state broke"}}, "dot bad", "state broke"),
    (STATUS, DOWN, "dot bad", "Tandrel Halvorn isn't running"),
])
def test_status_line_rules(b, status, state, dot, line):
    t = table(status)
    if state is not None:
        t["GET /state"] = state
    b.open_(t)
    wait_for(lambda: status_line(b) == [dot, line], 10, f"status {line!r} (got {status_line(b)})")


def test_starting_until_the_first_refresh_and_a_daemon_that_is_down(b):
    b.open_(table(**{"GET /halvorn/status": {**ok(STATUS), "delay": 1500}}))
    assert status_line(b) == ["dot", "Starting…"]
    wait_for(lambda: status_line(b)[1] == "Signed in as Studio", 10, "the first refresh")
    b.open_()  # nothing answers
    wait_for(lambda: status_line(b) == ["dot bad", "Tandrel Halvorn isn't running"], 10, "down")


def test_banners_install_and_update(b):
    t = table(state=with_(STATE, shell="missing"), update={"available": True, "version": "1.2.0"},
              **{"POST /halvorn/update-install": ok({"error": "disk full"}, 502, delay=600)})
    b.open_(t)
    body = b.wait_text("Tandrel Halvorn 1.2.0 is available")
    for text in ("Git for Windows is needed", "Agents and Tandrel Kelm's commands run under Git Bash.",
                 "Agents keep running while it installs."):
        assert text in body
    b.click("button:has-text('Install')")
    wait_for(lambda: b.calls("halvornInstallGit"), 20, "halvornInstallGit")
    update = "button:has-text('Update')"
    b.click(update)
    assert b.eval("document.querySelector('.banner button.primary:last-child') && "
                  "[...document.querySelectorAll('button')].find(x => x.textContent === 'Update').disabled")
    toast(b, "disk full")
    assert b.eval("[...document.querySelectorAll('button')].find(x => x.textContent === 'Update').disabled") is False
    assert b.requests("POST /halvorn/update-install") == [("POST /halvorn/update-install", {})]
    b.set(table=table(state=with_(STATE, shell="missing"), update={"available": True, "version": "1.2.0"},
                      **{"POST /halvorn/update-install": ok({"ok": True, "version": "1.2.0"})}))
    b.click(update)
    toast(b, "Installing the update…")
    # Stays disabled across refreshes while the update installs.
    b.do("sleep", ms=2800)
    assert b.eval("[...document.querySelectorAll('button')].find(x => x.textContent === 'Update').disabled")


UPDATE = {"available": True, "current": "1.0.1", "installing": False, "version": "1.2.0"}
SIGNATURE = "install: the installer's signature does not match the release key"
UPDATE_BUTTON = "[...document.querySelectorAll('button')].find(x => x.textContent === 'Update')"


def update_table(update):
    return table(update=update, **{"POST /halvorn/update-install": ok({"ok": True, "version": "1.2.0"})})


def count_toasts(b):
    """From now on every toast's text is kept in window.__toasts."""
    b.eval("window.__toasts = []; const shown = window.toast; "
           "window.toast = (text, ms) => { window.__toasts.push(String(text)); shown(text, ms); }")


def step_refresh(b):
    """One 2.5 s tick of the paused clock, and its refresh drawn."""
    before = len(b.requests("GET /halvorn/update-status"))
    b.do("step", ms=500, rounds=5, settle=20)
    wait_for(lambda: len(b.requests("GET /halvorn/update-status")) > before, 20, "a refresh")
    b.do("step", ms=10, rounds=3, settle=20)


def test_a_failed_install_shows_its_error_and_gives_the_button_back(b):
    # A check's failure from before counts for nothing: no install was seen.
    b.open_(update_table(with_(UPDATE, error="update feed: HTTP 503")), clock=True)
    wait_for(lambda: b.eval(f"{UPDATE_BUTTON}?.disabled") is False, 20, "an enabled Update")
    count_toasts(b)
    assert b.do("count", selector="#updateError") == 0
    b.click("button:has-text('Update')")
    wait_for(lambda: b.eval("window.__toasts") == ["Installing the update…"], 20, "the install toast")
    assert b.eval(f"{UPDATE_BUTTON}.disabled")
    b.set(table=update_table(with_(UPDATE, installing=True)))
    step_refresh(b)
    assert b.eval(f"{UPDATE_BUTTON}.disabled")
    b.set(table=update_table(with_(UPDATE, error=SIGNATURE)))
    step_refresh(b)
    wait_for(lambda: b.eval(f"{UPDATE_BUTTON}.disabled") is False, 20, "the button back")
    assert b.text("#updateError") == SIGNATURE
    assert b.text(".banner:has(#updateError) h3") == "Tandrel Halvorn 1.2.0 is available"
    for _ in range(3):
        step_refresh(b)
    assert b.eval("window.__toasts") == ["Installing the update…", SIGNATURE]
    assert b.text("#updateError") == SIGNATURE
    b.click("button:has-text('Update')")
    wait_for(lambda: len(b.requests("POST /halvorn/update-install")) == 2, 20, "the second install")
    assert b.requests("POST /halvorn/update-install") == [("POST /halvorn/update-install", {})] * 2
    wait_for(lambda: b.eval("window.__toasts").count("Installing the update…") == 2, 20, "its toast")
    assert b.do("count", selector="#updateError") == 0 and b.eval(f"{UPDATE_BUTTON}.disabled")


def test_an_install_started_elsewhere_keeps_the_button_until_it_fails(b):
    b.open_(update_table(with_(UPDATE, installing=True)), clock=True)
    wait_for(lambda: b.eval(f"{UPDATE_BUTTON}?.disabled") is True, 20, "a disabled Update")
    count_toasts(b)
    step_refresh(b)
    assert b.eval(f"{UPDATE_BUTTON}.disabled")
    # Ending without an error means the installer started: the button stays as it is.
    b.set(table=update_table(UPDATE))
    step_refresh(b)
    assert b.eval(f"{UPDATE_BUTTON}.disabled") and b.eval("window.__toasts") == []
    b.set(table=update_table(with_(UPDATE, installing=True)))
    step_refresh(b)
    b.set(table=update_table(with_(UPDATE, error="download: HTTP 404")))
    step_refresh(b)
    wait_for(lambda: b.eval(f"{UPDATE_BUTTON}.disabled") is False, 20, "the button back")
    assert b.text("#updateError") == "download: HTTP 404"
    assert b.eval("window.__toasts") == ["download: HTTP 404"]


def test_not_signed_in_card(b):
    status = with_(STATUS, account={"enrolling": True, "lastError": "The code expired."})
    b.open_(table(status, **{"POST /halvorn/signin": ok({"ok": True, "url": "https://x"}),
                             "POST /halvorn/enroll": ok({"ok": True})}))
    body = b.wait_text("Reach this PC from Tandrel Kelm")
    assert "The code expired." in body and "Sign in with the Tandrel account your Mac uses." in body
    assert b.do("count", selector=".card .progress") == 1
    assert b.eval("document.querySelector('[title=\"Use a tandrel-agent-host:// link you copied\"]').textContent") == "Paste link"
    b.click("button:text-is('Sign in with Tandrel')")
    toast(b, "Finish signing in in your browser")
    assert b.requests("POST /halvorn/signin") == [("POST /halvorn/signin", {})]
    b.click("button:text-is('Paste link')")
    toast(b, "Copy the sign-in link first")
    assert b.requests("POST /halvorn/enroll") == []
    b.set(natives={"halvornPaste": {"value": "tandrel-agent-host://enroll?code=1"}})
    before = len(b.requests("GET /halvorn/status"))
    b.click("button:text-is('Paste link')")
    toast(b, "Signed in")
    assert b.requests("POST /halvorn/enroll") == [("POST /halvorn/enroll", {"link": "tandrel-agent-host://enroll?code=1"})]
    wait_for(lambda: len(b.requests("GET /halvorn/status")) > before, 20, "a refresh after signing in")
    b.set(table=table(status, **{"POST /halvorn/enroll": ok({"error": "bad link"}, 400)}))
    b.click("button:text-is('Paste link')")
    toast(b, "bad link")


@pytest.mark.parametrize("attach,pill,note,progress", [
    ({"awaitingApproval": True, "target": {"name": "Mac"}}, "Waiting for approval",
     "Allow this PC in Tandrel Kelm's fleet dialog on Mac.", True),
    ({"linked": True, "target": {"device": {"name": "Mac"}}}, "Attached", None, False),
    ({"target": {"name": "Mac"}}, "Connecting", None, True),
    ({"awaitingApproval": True, "error": "denied", "target": {"name": "Mac"}}, "Waiting for approval",
     "denied", False),
])
def test_attached_card(b, attach, pill, note, progress):
    b.open_(table(with_(STATUS, attach=attach), **{"POST /halvorn/detach": ok({"ok": True})}))
    b.wait_text("as Studio", ".card")
    card = b.text(".card")
    assert pill in card and "Mac" in card
    if note:
        assert note in card
    else:
        assert "fleet dialog" not in card
    assert b.do("count", selector=".card .progress") == (1 if progress else 0)
    b.click("button:text-is('Detach')")
    wait_for(lambda: b.requests("POST /halvorn/detach"), 20, "the detach")
    assert b.requests("POST /halvorn/detach") == [("POST /halvorn/detach", {"forget": True})]


def test_server_list_and_attach(b):
    servers = [{"id": "S1", "name": "Mac mini", "online": True, "user": "ann"},
               {"id": "S2", "name": "Laptop", "online": False, "sshUsername": "bob"},
               {"id": "S3", "name": "Bare"}, "not an object", {"name": 5}]
    b.open_(table(servers=servers, **{"POST /halvorn/attach": ok({"ok": True})}))
    body = b.wait_text("Mac mini")
    assert "Attach to a Tandrel Kelm" in body
    assert "Your account's servers. Its sessions show up there, beside its VMs." in body
    rows = b.eval("[...document.querySelectorAll('.card .item')].map(r => r.innerText.replace(/\\s+/g, ' ').trim())")
    assert rows == ["Mac mini Online Attach", "Laptop Offline Attach", "Bare Offline Attach", "Offline Attach"]
    for i in range(3):
        b.eval(f"document.querySelectorAll('.card .item button')[{i}].click()")
    wait_for(lambda: len(b.requests("POST /halvorn/attach")) == 3, 20, "three attaches")
    assert [body for _, body in b.requests("POST /halvorn/attach")] == [
        {"id": "S1", "name": "Mac mini", "user": "ann"}, {"id": "S2", "name": "Laptop", "user": "bob"},
        {"id": "S3", "name": "Bare", "user": ""}]
    b.open_(table(servers=[]))
    b.wait_text("No Tandrel Kelm server is online in your account.")
    # A failed server list keeps the previous one.
    b.open_(table(servers=servers[:1]))
    b.wait_text("Mac mini")
    b.set(table=table(**{"GET /halvorn/servers": ok({"error": "offline"}, 502)}))
    n = len(b.requests("GET /halvorn/servers"))
    wait_for(lambda: len(b.requests("GET /halvorn/servers")) > n + 1, 8, "two more refreshes")
    assert "Mac mini" in b.text()


def test_session_rows_pills_and_end_button(b):
    state = with_(STATE, vms=[{"tabs": TABS}], agentSessions=[{"id": "sess-1", "windowIndex": 1},
                                                             {"id": "sess-4", "windowIndex": 4}])
    b.open_(table(state=state, **{"POST /agent-sessions/sess-1/close": ok({"ok": True})}))
    b.wait_text("Sessions · 5")
    rows = b.eval("[...document.querySelectorAll('#mainView .item')].map(r => [r.querySelector('.name').textContent,"
                  " r.querySelector('.line').textContent, (r.querySelector('.pill') || {}).textContent || null,"
                  " !!r.querySelector('.end'), r.title])")
    assert rows == [
        ["Refactor", "Claude Code · ~/src", "Working", True, "Open in a terminal"],
        ["Flaky test", "Codex · /srv/x", "Needs you", False, "Open in a terminal"],
        ["Notes", "Claude Code · ~", "Idle", False, "Open in a terminal"],
        ["bash", "Shell · /home/ubuntuX", None, True, "Open in a terminal"],
        ["Other", "newbot · /tmp", "Idle", False, "Open in a terminal"],
    ]
    assert b.eval("getComputedStyle(document.querySelector('.end')).display") == "none"
    b.do("hover", selector="#mainView .item")
    assert b.eval("getComputedStyle(document.querySelector('.end')).display") != "none"
    assert b.eval("getComputedStyle(document.querySelector('#mainView .item .pill')).display") == "none"
    b.click("#mainView .item >> nth=1")
    wait_for(lambda: b.calls("halvornOpenTerminal"), 20, "a terminal")
    assert b.calls("halvornOpenTerminal")[0]["args"] == [2, "Flaky test"]
    b.do("hover", selector="#mainView .item")
    b.click("[title='End this session']")
    wait_for(lambda: b.requests("POST /agent-sessions/sess-1/close"), 20, "the close")
    assert b.requests("POST /agent-sessions/sess-1/close") == [("POST /agent-sessions/sess-1/close", {})]
    assert len(b.calls("halvornOpenTerminal")) == 1  # the end button does not open the row
    b.open_(table())
    body = b.wait_text("No agents running.")
    assert "Start one here, or from Tandrel Kelm on your Mac." in body and "Sessions ·" not in body


def test_footer_header_escape_and_shown(b):
    b.open_(table(with_(STATUS, agentsRunning=3)))
    b.wait_text("Signed in as Studio", "#statusLine")
    b.click("[title='Coding agents']")
    b.click("footer button:text-is('Coding Agents')")
    wait_for(lambda: len(b.calls("halvornOpenAgents")) == 2, 20, "two openings")
    b.click("[title='Quit Tandrel Halvorn']")
    wait_for(lambda: b.calls("halvornQuit"), 20, "quit")
    assert b.calls("halvornQuit")[0]["args"] == [3]
    b.click("[title='Settings']")
    assert b.eval("document.getElementById('settingsView').hidden") is False
    b.do("press", key="Escape")
    wait_for(lambda: b.calls("halvornHide"), 20, "hide")
    before = len(b.requests("GET /halvorn/status"))
    b.eval("halvornShown()")
    assert b.eval("document.getElementById('mainView').hidden") is False
    assert len(b.requests("GET /halvorn/status")) == before + 1
    b.open_(table(with_(STATUS, agentsRunning="many")))
    b.wait_text("Signed in as Studio", "#statusLine")
    b.click("[title='Quit Tandrel Halvorn']")
    wait_for(lambda: b.calls("halvornQuit"), 20, "quit")
    assert b.calls("halvornQuit")[0]["args"] == [0]


def test_refresh_cadence(b):
    b.open_(table(), clock=True)
    wait_for(lambda: len(b.requests("GET /halvorn/status")) == 1, 20, "the load refresh")
    b.do("step", ms=500, rounds=19, settle=20)  # 9.5 s: ticks at 2.5, 5 and 7.5 s
    assert len(b.requests("GET /halvorn/status")) == 4
    assert len(b.requests("GET /state")) == 4
    assert len(b.requests("GET /halvorn/update-status")) == 4
    assert len(b.requests("GET /halvorn/servers")) == 4
    b.eval("halvornShown()")
    assert len(b.requests("GET /halvorn/status")) == 5


def test_the_later_refresh_draws(b):
    slow = ok(with_(STATUS, machineName="Old"), delay=2000)
    b.open_(table(**{"GET /halvorn/status": slow}), clock=True)
    wait_for(lambda: len(b.requests("GET /halvorn/status")) == 1, 20, "the slow refresh")
    b.set(table=table(with_(STATUS, machineName="New")))
    b.eval("halvornShown()")
    wait_for(lambda: status_line(b)[1] == "Signed in as New", 20, "the newer refresh")
    b.do("sleep", ms=2500)  # the older one has answered by now
    assert status_line(b)[1] == "Signed in as New"


def test_settings_view(b):
    t = table(**{"POST /halvorn/machine-name": ok({"name": "Desk PC"}),
                 "POST /halvorn/signout": ok({"ok": True})})
    b.open_(t, natives={"halvornStartAtLogin": {"value": True},
                        "halvornSetStartAtLogin": {"error": "registry is read-only"}})
    b.wait_text("Signed in as Studio", "#statusLine")
    b.click("[title='Settings']")
    body = b.wait_text("SSH host key", "#settingsView")
    for text in ("Start at login", "Agents stay reachable after a restart.", "Machine name",
                 "How Tandrel Kelm lists this PC.", "Tandrel account", "Signed in as Studio",
                 "Tandrel Halvorn 1.0.1 · SSH 127.0.0.1:2223"):
        assert text in body
    assert b.text("#hostKey .code") == "SHA256:hAsH1"
    wait_for(lambda: b.eval("document.querySelector('.toggle input').checked"), 20, "the toggle on")
    b.click(".toggle")
    toast(b, "registry is read-only")
    assert b.calls("halvornSetStartAtLogin")[0]["args"] == [False]
    assert b.eval("document.querySelector('.toggle input').checked") is True
    b.click("#hostKey button")
    toast(b, "Fingerprint copied")
    assert b.calls("halvornCopy")[0]["args"] == ["SHA256:hAsH1"]
    b.do("fill", selector="#machineName", value="  Desk  ")
    b.do("press", key="Enter")
    toast(b, "Renamed")
    assert b.requests("POST /halvorn/machine-name") == [("POST /halvorn/machine-name", {"name": "  Desk  "})]
    assert b.eval("document.getElementById('machineName').value") == "Desk PC"
    b.click("button:text-is('Sign out')")
    wait_for(lambda: b.requests("POST /halvorn/signout"), 20, "the sign-out")
    assert b.eval("document.getElementById('mainView').hidden") is False
    # Without a fingerprint the key line shows the SSH server's error; signed out, no account row.
    b.open_(table(with_(STATUS, account={}, ssh={"port": 2223, "error": "port in use"})))
    b.wait_text("isn't signed in", "#statusLine")
    b.click("[title='Settings']")
    assert b.text("#hostKey .code") == "port in use"
    assert "Sign out" not in b.text("#settingsView")


@pytest.fixture
def daemon():
    d = AgentDaemon(agents=("claude",))
    for folder in ("alpha", "beta/inner", "beta/other"):
        (d.home / folder).mkdir(parents=True)
    d.start()
    yield d
    d.close()


def install_state(*installed):
    agents = [{"spec": {"id": i}, "phase": {"state": "installed" if i in installed else "missing"}}
              for i in ("claude", "codex", "grok", "kimi", "omp")]
    return ok({"busy": False, "agents": agents})


def click_text(b, selector, text):
    """Clicks the element of `selector` whose text is `text`."""
    assert b.eval(f"(() => {{ const e = [...document.querySelectorAll({json.dumps(selector)})]"
                  f".find(e => e.textContent.trim() === {json.dumps(text)}); e && e.click(); return !!e; }})()")


def folders(b):
    return b.eval("[...document.querySelectorAll('#folders > *')].map(r => r.textContent)")


def test_new_session_against_the_daemon(b, daemon):
    t = table(**{"GET /halvorn/install-state": install_state("codex", "kimi"),
                 "POST /halvorn/new-session": ok({"ok": True, "id": "S", "window": 7})})
    del t["GET /state"]
    b.open_(t, socket=daemon.sock)
    b.wait_text("No agents running.")
    b.click("button:text-is('New')")
    b.wait_text("Start in this folder", "#newView")
    wait_for(lambda: folders(b) == ["alpha", "beta"], 10, f"the home's folders (got {folders(b)})")
    chips = b.eval("[...document.querySelectorAll('.chip')].map(c => [c.textContent.trim(), c.classList.contains('on')])")
    assert chips == [["Codex", True], ["Kimi Code", False]]
    assert b.text("#pathLine") == "~"
    click_text(b, "#folders .item", "beta")
    wait_for(lambda: folders(b) == ["inner", "other"], 10, "beta's folders")
    assert b.text("#pathLine") == "~/beta"
    click_text(b, "#folders .item", "inner")
    wait_for(lambda: folders(b) == ["No sub-folders."], 10, "an empty folder")
    for path in ("~/beta", "~", "~"):
        b.click("#newView button:text-is('Up')")
        wait_for(lambda: b.text("#pathLine") == path, 5, f"up to {path}")
    wait_for(lambda: folders(b) == ["alpha", "beta"], 10, "the home again")
    click_text(b, ".chip", "Kimi Code")
    b.click("button:text-is('Start in this folder')")
    wait_for(lambda: b.calls("halvornOpenTerminal"), 20, "the new session's terminal")
    assert b.requests("POST /halvorn/new-session") == [("POST /halvorn/new-session", {"tool": "kimi", "cwd": "/home/ubuntu"})]
    assert b.calls("halvornOpenTerminal")[0]["args"] == [7, "Kimi Code"]
    assert b.eval("document.getElementById('mainView').hidden") is False
    # The folder requests went to the daemon, which answered them.
    paths = [body["path"] for key, body in b.requests("POST /agent-sessions/folders")]
    assert paths == ["~", "/home/ubuntu/beta", "/home/ubuntu/beta/inner", "/home/ubuntu/beta",
                     "/home/ubuntu", "/home/ubuntu"]


def test_new_session_failures_and_up_rules(b, daemon):
    t = table(**{"GET /halvorn/install-state": DOWN,
                 "POST /halvorn/new-session": ok({"error": "unknown agent claude"}, 400)})
    b.open_(t, socket=daemon.sock)
    b.click("button:text-is('New')")
    wait_for(lambda: folders(b) == ["alpha", "beta"], 10, "the home's folders")
    assert b.eval("[...document.querySelectorAll('.chip')].map(c => c.textContent.trim())") == ["Claude Code"]
    b.click("button:text-is('Start in this folder')")
    b.wait_text("unknown agent claude", "#newError")
    assert b.eval("document.getElementById('startHere').disabled") is False
    assert b.eval("document.getElementById('newView').hidden") is False
    assert b.eval("[upFrom('~'), upFrom('/home/ubuntu'), upFrom('/c'), upFrom('/'), upFrom('/srv/a/b')]") == \
        ["/home/ubuntu", "/home/ubuntu", "/", "/", "/srv/a"]
    # A folder list that fails shows its error.
    b.set(table={**t, "POST /agent-sessions/folders": ok({"error": "not a folder"}, 400)})
    click_text(b, "#folders .item", "alpha")
    wait_for(lambda: folders(b) == ["not a folder"], 10, f"the folder error (got {folders(b)})")
    b.set(table=table(**{"GET /halvorn/install-state": install_state()}))
    b.click("#newView [title='Back']")
    b.click("button:text-is('New')")
    b.wait_text("No agent installed yet — open Coding Agents.", "#newView")


def test_sessions_of_the_daemon_and_ending_one(b, daemon):
    status, reply = curl(daemon, "POST", "/agent-sessions/start", {"tool": "claude", "cwd": "/home/ubuntu/alpha"})
    assert status == 200, reply
    daemon.wait_started(1)
    t = table()
    del t["GET /state"]
    b.open_(t, socket=daemon.sock)
    b.wait_text("Sessions · 1")
    row = b.text("#mainView .item")
    assert "Claude Code · ~/alpha" in row
    b.do("hover", selector="#mainView .item")
    b.click("[title='End this session']")
    wait_for(lambda: b.requests(f"POST /agent-sessions/{reply['id']}/close"), 20, "the close")
    wait_for(lambda: b.eval("document.querySelector(\"[title='End this session']\") === null"), 20,
             "the session ended")
    assert "No agents running." in b.text("#mainView")
    assert b.calls("halvornOpenTerminal") == []


def test_a_daemon_that_stops(b, daemon):
    t = table()
    del t["GET /state"]
    b.open_(t, socket=daemon.sock)
    b.wait_text("Signed in as Studio", "#statusLine")
    daemon.stop()
    wait_for(lambda: status_line(b) == ["dot bad", "Tandrel Halvorn isn't running"], 10, "down")


def test_api_error_mapping(b):
    b.open_(table(**{"GET /a": DOWN, "GET /b": {"status": 0}, "GET /c": {"status": 404, "body": None},
                     "GET /d": ok({"error": "nope"}, 400), "GET /e": ok(None), "GET /f": ok([1]),
                     "GET /g": ok({"x": 1}), "GET /h": {"body": {"x": 1}}}))
    got = b.eval("Promise.all(['a','b','c','d','e','f','g','h'].map(p => api('GET', '/' + p)"
                 ".then(v => ['ok', v], e => ['error', e.message])))")
    assert got == [["error", "Tandrel Halvorn isn't running"], ["error", "Tandrel Halvorn isn't running"],
                   ["error", "HTTP 404"], ["error", "nope"], ["ok", {}], ["ok", {}], ["ok", {"x": 1}],
                   ["error", "Tandrel Halvorn isn't running"]]
    assert b.eval("api('POST', '/z').then(() => 0, () => 0)") == 0
    assert b.requests("POST /z") == [("POST /z", None)]


HOSTILE = "<img src=x onerror=\"window.__pwned=1\">'&\"</script>"


def test_hostile_text_shows_literally(b):
    status = with_(STATUS, machineName=HOSTILE, account={"signedIn": False, "lastError": HOSTILE + "e"},
                   ssh={"port": HOSTILE, "fingerprint": "256 " + HOSTILE.replace(" ", "_") + " key"})
    tabs = [{"index": 1, "title": HOSTILE + "t", "cwd": HOSTILE + "c", "agent": {"tool": HOSTILE},
             "agentStatus": HOSTILE}]
    state = with_(STATE, shell="missing", vms=[{"tabs": tabs}],
                  agentSessions=[{"id": HOSTILE, "windowIndex": 1}])
    t = table(status, state, update={"available": True, "version": HOSTILE},
              **{"POST /agent-sessions/folders": ok({"folders": [HOSTILE + "f"]}),
                 "GET /halvorn/install-state": ok({"agents": [{"spec": {"id": HOSTILE}, "phase": {"state": "installed"}}]})})
    b.open_(t)
    body = b.wait_text(HOSTILE + "t")
    for text in (HOSTILE + "e", "Tandrel Halvorn " + HOSTILE + " is available", HOSTILE + "c"):
        assert text in body
    b.click("button:text-is('New')")
    b.wait_text(HOSTILE + "f", "#newView")
    b.click("#newView [title='Back']")
    b.click("[title='Settings']")
    assert b.text("#hostKey .code") == HOSTILE.replace(" ", "_")
    assert HOSTILE in b.text("#about")
    # A target and servers with the same text.
    b.open_(table(with_(STATUS, machineName=HOSTILE, attach={"error": HOSTILE, "target": {"name": HOSTILE + "n"}})))
    assert HOSTILE + "n: " + HOSTILE in b.wait_text(HOSTILE + "n", "#statusLine")
    b.open_(table(servers=[{"id": HOSTILE, "name": HOSTILE + "s", "user": HOSTILE}],
                  **{"POST /halvorn/attach": ok({"ok": True})}))
    b.wait_text(HOSTILE + "s")
    b.click("button:text-is('Attach')")
    wait_for(lambda: b.requests("POST /halvorn/attach"), 20, "the attach")
    assert b.eval("[window.__pwned, document.querySelectorAll('img').length]") == [None, 0]


@pytest.mark.parametrize("status,state", [
    ({}, {}),
    (None, None),
    ({"account": "yes", "attach": [1], "ssh": 5, "agentsRunning": "2", "machineName": 7},
     {"vms": "many", "agentSessions": {"id": 1}, "shell": 3}),
    (STATUS, {"vms": [None, {"tabs": [None, 3, "x", {"index": "1", "agent": "claude", "title": 5,
                                                   "cwd": ["/"]}]}]}),
    (STATUS, {"vms": [{"tabs": [{"index": i, "title": f"tab {i}", "cwd": "/home/ubuntu",
                                 "agent": {"tool": "claude"}, "agentStatus": "working"}
                                for i in range(1000)]}]}),
])
def test_bad_replies_draw_without_a_script_error(b, status, state):
    t = table(**{"GET /halvorn/status": ok(status), "GET /state": ok(state),
                 "GET /halvorn/update-status": ok("yes"), "GET /halvorn/servers": ok({"servers": "x"})})
    b.open_(t)
    wait_for(lambda: b.text("#statusLine") != "Starting…", 10, "a drawn status line")
    b.click("[title='Settings']")
    b.click("#settingsView [title='Back']")
    if state and len(json.dumps(state)) > 10000:
        assert "Sessions · 1000" in b.text()
