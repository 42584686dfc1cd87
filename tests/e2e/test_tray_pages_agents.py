"""The Coding Agents page in headless Chromium under the test binding: phases, install, approval
levels, the sign-in box and its poll, the reload cadence, hostile and broken replies."""
import pytest

from daemon_util import wait_for
from pages_util import DOWN, ok, page_fixtures


def agent(id_, state, name=None, install="install-" + "x", **phase):
    return {"spec": {"id": id_, "name": name or id_.title(), "maker": "Maker " + id_,
                     "blurb": "About " + id_, "install": install, "fullyIntegrated": id_ == "claude"},
            "phase": {"state": state, **phase}}


AGENTS = [agent("claude", "installed", "Claude Code", version="2.1"),
          agent("codex", "installing", "Codex", line="Downloading 40 %"),
          agent("grok", "queued", "Grok Build"),
          agent("kimi", "missing", "Kimi Code", install="curl kimi | bash"),
          agent("omp", "installed", "Oh My Pi"),
          agent("six", "failed", "Six"),
          agent("seven", "unavailable", "Seven", install=""),
          agent("eight", "odd", "Eight", install="")]
LEVELS = {"claude": "auto", "codex": "ask", "grok": "ask", "kimi": "full", "omp": "full"}


def table(agents=None, busy=False, levels=None, **more):
    state = ok({"busy": busy, "agents": AGENTS if agents is None else agents})
    t = {"GET /halvorn/install-state": state, "POST /halvorn/install-state": state,
         "POST /halvorn/approvals": ok({"approvals": levels or LEVELS})}
    t.update(more)
    return t


module_page, b = page_fixtures("agents", viewport={"width": 820, "height": 720})


def cards(b):
    return b.eval("[...document.querySelectorAll('.agent-card')].map(c => ({"
                  "name: c.querySelector('h3').textContent, maker: c.querySelector('.top .sub').textContent,"
                  "pill: c.querySelector('.pill').textContent, dim: c.classList.contains('dim'),"
                  "progress: !!c.querySelector('.progress'), text: c.innerText,"
                  "buttons: [...c.querySelectorAll('.actions button')].map(x => [x.textContent, x.disabled]),"
                  "levels: [...c.querySelectorAll('.segmented button')].map(x => x.textContent + (x.classList.contains('on') ? '*' : '')),"
                  "help: (c.querySelector('.approval .help') || {}).textContent || null}))")


def test_cards_by_phase(b):
    b.open_(table(), clock=True)
    b.wait_text("Claude Code")
    got = {c["name"]: c for c in cards(b)}
    assert [c["name"] for c in cards(b)] == ["Claude Code", "Codex", "Grok Build", "Kimi Code",
                                             "Oh My Pi", "Six", "Seven", "Eight"]
    assert {n: c["pill"] for n, c in got.items()} == {
        "Claude Code": "Installed · 2.1", "Codex": "Installing", "Grok Build": "Queued",
        "Kimi Code": "Not installed", "Oh My Pi": "Installed", "Six": "Failed",
        "Seven": "Not on Windows yet", "Eight": "Checking"}
    assert got["Claude Code"]["maker"] == "Maker claude · live status, chat and delegation"
    assert got["Codex"]["maker"] == "Maker codex"
    assert [n for n, c in got.items() if c["dim"]] == ["Seven"]
    assert [n for n, c in got.items() if c["progress"]] == ["Codex", "Grok Build"]
    assert "Downloading 40 %" in got["Codex"]["text"] and "Starting…" in got["Grok Build"]["text"]
    assert "The installer failed." in got["Six"]["text"]
    assert "curl kimi | bash" in got["Kimi Code"]["text"] and "About kimi" in got["Kimi Code"]["text"]
    assert {n: c["buttons"] for n, c in got.items()} == {
        "Claude Code": [["Update", False], ["Sign in…", False]], "Codex": [], "Grok Build": [],
        "Kimi Code": [["Install", False]], "Oh My Pi": [["Update", False]], "Six": [["Install", False]],
        "Seven": [], "Eight": []}
    assert got["Claude Code"]["levels"] == ["Ask", "Auto*", "Full"]
    assert got["Oh My Pi"]["levels"] == ["Ask", "Full*"]
    assert got["Claude Code"]["help"] == "Auto mode: asks only when risky."
    assert got["Oh My Pi"]["help"] == "Never asks, no limits."
    assert got["Kimi Code"]["levels"] == []
    body = b.text()
    assert "Installers run as you, with no administrator rights. Most agents update themselves after that." in body
    # Busy: the install buttons wait.
    b.open_(table(busy=True))
    b.wait_text("Claude Code")
    assert {c["name"]: c["buttons"] for c in cards(b)}["Kimi Code"] == [["Install", True]]


@pytest.mark.parametrize("tool,level,help_", [
    ("claude", "ask", "Asks before acting (the agent's default)."),
    ("codex", "auto", "Never asks, keeps Codex's sandbox."),
    ("kimi", "auto", "Asks only when needed."),
    ("grok", "auto", "Auto mode: asks only when risky."),
    ("claude", "full", "Never asks, no limits."),
    ("claude", "bogus", ""),
])
def test_approval_help(b, tool, level, help_):
    b.open_(table([agent(tool, "installed")], levels={tool: level}))
    b.wait_text(tool.title())
    assert (cards(b)[0]["help"] or "") == help_


def test_install_and_approvals(b):
    t = table(**{"POST /halvorn/agents/install": ok({"ok": True}),
                 "POST /halvorn/approvals": {"replies": [ok({"approvals": LEVELS}),
                                                         ok({"approvals": {**LEVELS, "claude": "full"}})]}})
    b.open_(t)
    b.wait_text("Kimi Code")
    b.click(".agent-card:has-text('Kimi Code') button:text-is('Install')")
    b.wait_text("Installing Kimi Code", "#toast")
    assert b.requests("POST /halvorn/agents/install") == [("POST /halvorn/agents/install", {"ids": ["kimi"]})]
    b.click(".agent-card:has-text('Claude Code') .segmented button:text-is('Full')")
    b.wait_text("Applies to new and resumed sessions", "#toast")
    assert b.requests("POST /halvorn/approvals")[-1] == ("POST /halvorn/approvals", {"tool": "claude", "level": "full"})
    assert b.requests("POST /halvorn/approvals")[0] == ("POST /halvorn/approvals", {})
    assert {c["name"]: c["levels"] for c in cards(b)}["Claude Code"] == ["Ask", "Auto", "Full*"]
    b.click(".agent-card:has-text('Kimi Code') .code button")
    b.wait_text("Installer command copied", "#toast")
    assert b.calls("halvornCopy")[0]["args"] == ["curl kimi | bash"]
    b.set(table=table(**{"POST /halvorn/agents/install": ok({"error": "no network"}, 400),
                         "POST /halvorn/approvals": ok({"approvals": LEVELS})}))
    b.click(".agent-card:has-text('Kimi Code') button:text-is('Install')")
    b.wait_text("no network", "#toast")
    b.set(table=table(**{"POST /halvorn/approvals": ok({"error": "Oh My Pi has no middle mode"}, 400)}))
    b.click(".agent-card:has-text('Claude Code') .segmented button:text-is('Ask')")
    b.wait_text("Oh My Pi has no middle mode", "#toast")


def test_load_failure_and_check_again(b):
    b.open_({"GET /halvorn/install-state": ok({"error": "scan failed"}, 500)})
    b.wait_text("scan failed", "#list")
    b.set(table=table())
    b.click("button:text-is('Check again')")
    b.wait_text("Checking…", "#toast")
    b.wait_text("Claude Code", "#list")
    assert b.requests("POST /halvorn/install-state") == [("POST /halvorn/install-state", {"rescan": True})]
    b.open_(table(**{"POST /halvorn/approvals": DOWN}))
    b.wait_text("Tandrel Halvorn isn't running", "#list")


def test_reload_cadence(b):
    b.open_(table(), clock=True)  # Codex installs
    wait_for(lambda: b.requests("GET /halvorn/install-state"), 20, "the load")
    b.do("step", ms=100, rounds=57, settle=20)  # 5.7 s: loads at 0, 1.5, 3 and 4.5 s
    assert len(b.requests("GET /halvorn/install-state")) == 4
    idle = [agent("claude", "installed"), agent("kimi", "missing")]
    b.open_(table(idle), clock=True)
    wait_for(lambda: b.requests("GET /halvorn/install-state"), 20, "the load")
    b.do("step", ms=100, rounds=57, settle=20)
    assert len(b.requests("GET /halvorn/install-state")) == 1
    b.open_(table(idle, busy=True), clock=True)
    wait_for(lambda: b.requests("GET /halvorn/install-state"), 20, "the load")
    b.do("step", ms=100, rounds=40, settle=20)
    assert len(b.requests("GET /halvorn/install-state")) == 3


WAITING = {"phase": "waiting", "url": "https://login.example/device", "code": "AB-12",
           "needsPaste": True}


def signin_table(*states, **more):
    return table([agent("claude", "installed", "Claude Code")],
                 **{"POST /halvorn/agents/signin": ok({"phase": "starting"}),
                    "POST /halvorn/agents/signin-state": {"replies": [ok(s) for s in states]},
                    "POST /halvorn/agents/signin-code": ok(WAITING), **more})


def poll_to(b, n):
    """Moves the fake clock on until the page has polled the sign-in state `n` times."""
    key = "POST /halvorn/agents/signin-state"
    wait_for(lambda: len(b.requests(key)) >= n or b.do("step", ms=250, rounds=1), 10, f"poll {n}")
    assert len(b.requests(key)) == n


def test_signin_box_and_poll(b):
    b.open_(signin_table(WAITING, WAITING, {**WAITING, "code": "CD-34"}, {"phase": "done"}), clock=True)
    b.wait_text("Claude Code")
    b.click("button:text-is('Sign in…')")
    b.wait_text("Starting Claude Code's sign-in…", ".signin-box")
    assert b.do("count", selector=".signin-box .progress") == 1
    assert b.requests("POST /halvorn/agents/signin") == [("POST /halvorn/agents/signin", {"tool": "claude"})]
    poll_to(b, 1)
    box = b.wait_text("Your one-time code", ".signin-box")
    assert "AB-12" in box and "https://login.example/device" in box
    b.do("type", selector=".signin-box input", value="  partial")
    poll_to(b, 2)  # the same state: nothing redraws
    poll_to(b, 3)  # a new code: the box redraws, the typing survives
    b.wait_text("CD-34", ".signin-box")
    assert b.eval("[document.querySelector('.signin-box input').value, document.activeElement.tagName]") == \
        ["  partial", "INPUT"]
    b.click(".signin-box button:text-is('Copy')")
    b.wait_text("Code copied", "#toast")
    b.click("button:text-is('Open sign-in page')")
    wait_for(lambda: b.calls("halvornOpenURL"), 20, "the link")
    assert [c["args"] for c in b.calls("halvornCopy")] == [["CD-34"], ["CD-34"]]
    assert b.calls("halvornOpenURL")[0]["args"] == ["https://login.example/device"]
    b.click(".signin-box button:text-is('Submit')")
    b.wait_text("Code sent", "#toast")
    assert b.requests("POST /halvorn/agents/signin-code") == [
        ("POST /halvorn/agents/signin-code", {"tool": "claude", "code": "partial"})]
    poll_to(b, 4)
    b.wait_text("Claude Code: signed in", "#toast")
    assert b.do("count", selector=".signin-box") == 0
    polls = len(b.requests("POST /halvorn/agents/signin-state"))
    b.do("step", ms=1500, rounds=4)
    assert len(b.requests("POST /halvorn/agents/signin-state")) == polls == 4


@pytest.mark.parametrize("final,text", [
    ({"phase": "failed", "message": "Denied by the provider"}, "Denied by the provider"),
    ({"phase": "failed"}, "The sign-in didn't complete."),
])
def test_signin_failure_ends_the_poll(b, final, text):
    b.open_(signin_table(WAITING, final), clock=True)
    b.wait_text("Claude Code")
    b.click("button:text-is('Sign in…')")
    poll_to(b, 2)
    b.wait_text(text, ".signin-box")
    b.do("step", ms=1500, rounds=3)
    assert len(b.requests("POST /halvorn/agents/signin-state")) == 2


def test_signin_poll_gives_up_after_900_rounds(b):
    t = signin_table(WAITING)
    t["POST /halvorn/agents/signin-state"] = {"replies": [DOWN, ok(WAITING)]}  # a failed poll is skipped
    b.open_(t, clock=True)
    b.wait_text("Claude Code")
    b.click("button:text-is('Sign in…')")
    b.do("step", ms=1500, rounds=1000, settle=3)
    assert len(b.requests("POST /halvorn/agents/signin-state")) == 900
    assert "AB-12" in b.text(".signin-box")


HOSTILE = "<img src=x onerror=\"window.__pwned=1\">'&\"</script>"


def test_hostile_text_shows_literally(b):
    spec = {"id": "claude", "name": HOSTILE + "n", "maker": HOSTILE + "m", "blurb": HOSTILE + "b",
            "install": HOSTILE + "i"}
    agents = [{"spec": spec, "phase": {"state": "installed", "version": HOSTILE + "v"}},
              {"spec": {**spec, "id": HOSTILE}, "phase": {"state": "failed", "line": HOSTILE + "l"}}]
    state = {**WAITING, "url": HOSTILE + "u", "code": HOSTILE + "c"}
    t = signin_table(state)
    t.update(table(agents, levels={"claude": HOSTILE}))
    t["POST /halvorn/agents/signin"] = ok(state)
    b.open_(t)
    body = b.wait_text(HOSTILE + "n")
    for suffix in "mbivl":
        assert HOSTILE + suffix in body
    b.click("button:text-is('Sign in…')")
    box = b.wait_text(HOSTILE + "c", ".signin-box")
    assert HOSTILE + "u" in box
    b.click("button:text-is('Open sign-in page')")
    wait_for(lambda: b.calls("halvornOpenURL"), 20, "the link")
    assert b.eval("[window.__pwned, document.querySelectorAll('img').length]") == [None, 0]


@pytest.mark.parametrize("state", [
    None, {}, {"agents": "x", "busy": "yes"}, {"agents": [None, 1, "x", {"spec": 5, "phase": []},
                                                           {"spec": {"id": 7, "name": ["n"]}}]},
])
def test_bad_replies_draw_without_a_script_error(b, state):
    b.open_({"GET /halvorn/install-state": ok(state), "POST /halvorn/approvals": ok({"approvals": 3})})
    b.do("sleep", ms=300)
    assert "Check again" in b.text()
