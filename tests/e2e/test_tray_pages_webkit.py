"""The pages in the tray's own view (WebKitGTK through tray-host): the preview shows the same
texts as in Chromium, and with the real bridge the flyout reaches a real daemon. A probe script
placed before the page's own scripts keeps the real halvornPing and reports with it."""
import json
import pathlib

import pytest

from daemon_util import wait_for
from pages_util import Browser, preview
from sessions_util import AgentDaemon
from tray_util import TRAY_HOST, Desk

SOURCE = pathlib.Path(__file__).resolve().parents[2]
WEB = SOURCE / "cmd" / "TandrelHalvorn" / "web"

# What the page shows, engine-independent: the text of every drawn piece, in document order.
SHOWN = ("[...document.querySelectorAll('#statusLine, h1, h2, h3, .name, .line, .pill, .sub, "
         ".blurb, .code, .about, .empty, button')].filter(e => !e.closest('[hidden]'))"
         ".map(e => e.textContent.replace(/\\s+/g, ' ').trim())")

PROBE = """<script>
(() => {
  const ping = window.halvornPing;
  const shown = () => %s;
  const ready = () => %s;
  const wait = () => { if (ready()) setTimeout(() => ping("probe " + JSON.stringify(shown())), 400);
                       else setTimeout(wait, 100); };
  window.addEventListener("load", wait);
  window.addEventListener("error", (e) => ping("probe-error " + e.message));
})();
</script>"""


def with_probe(html, ready, extra=""):
    head = html.index("<head>") + len("<head>")
    return html[:head] + (PROBE % (SHOWN, ready)) + extra + html[head:]


def probe_report(log_path, limit=30):
    def seen():
        if not log_path.exists():
            return None
        for line in log_path.read_text().splitlines():
            _, _, said = line.partition(" ui: page says: ")
            if said.startswith("probe-error "):
                raise AssertionError(said)
            if said.startswith("probe "):
                return json.loads(said[len("probe "):])
        return None
    return wait_for(seen, limit, "the probe's report")


def in_webkit(desk, html, kind, env=None):
    page = desk.root / f"{kind}-probe.html"
    page.write_text(html)
    host = desk.popen([TRAY_HOST, page, kind], env=env or desk.env)
    return host


STARTED = "!['Starting…', undefined].includes((document.getElementById('statusLine') || {}).textContent)"
READY = {"flyout": STARTED,
         "agents": "document.querySelector('.agent-card') !== null"}


@pytest.mark.parametrize("kind,size", [("flyout", (384, 600)), ("agents", (820, 720))])
def test_preview_shows_the_same_texts_as_in_chromium(kind, size):
    desk = Desk()
    try:
        out = preview(kind, desk.root)
        html = out.read_text()
        in_webkit(desk, with_probe(html, READY[kind]), kind)
        webkit = probe_report(desk.data / "logs" / "tandrel-halvorn.log")
        b = Browser()
        try:
            b.open(out, bridge=False, viewport={"width": size[0], "height": size[1]})
            b.do("wait", js=READY[kind])
            b.do("sleep", ms=400)
            chromium = b.eval(SHOWN)
            assert b.errors() == []
        finally:
            b.close()
        assert webkit == chromium
        wanted = {"flyout": ["Attached to Mac mini as Studio PC", "Sessions · 4", "Working", "Needs you",
                             "Idle", "Claude Code · ~/src/billing", "Shell · ~"],
                  "agents": ["Coding Agents", "Installed · 2.1.4", "Installing", "Not installed",
                             "Check again", "Sign in…"]}[kind]
        for text in wanted:
            assert text in webkit, (text, webkit)
    finally:
        desk.close()


def test_the_real_bridge_reaches_the_real_daemon():
    daemon = AgentDaemon(agents=("claude",))
    desk = Desk()
    try:
        for folder in ("alpha", "beta"):
            (daemon.home / folder).mkdir()
        daemon.start()
        # The flyout as the program embeds it, the probe also asking for the home's folders.
        html = (WEB / "flyout.html").read_text()
        extra = """<script>
window.addEventListener("load", () => api("POST", "/agent-sessions/folders", {path: "~"})
  .then(r => window.__folders = r.folders, e => window.__folders = e.message));
</script>"""
        ready = STARTED + " && window.__folders !== undefined"
        probe = PROBE.replace("JSON.stringify(shown())",
                              "JSON.stringify({shown: shown(), folders: window.__folders})")
        head = html.index("<head>") + len("<head>")
        html = html[:head] + (probe % (SHOWN, ready)) + extra + html[head:]
        env = {**desk.env, "TANDREL_HALVORN_DATA": str(daemon.data)}
        in_webkit(desk, html, "flyout", env)
        report = probe_report(daemon.log)
        assert report["folders"] == ["alpha", "beta"]
        status, body = daemon_status(daemon)
        line = report["shown"][0]
        if status == 200:
            assert "Tandrel Halvorn isn't running" not in line
        else:
            assert line == (body.get("error") or f"HTTP {status}")
    finally:
        desk.close()
        daemon.close()


def daemon_status(daemon):
    from sessions_util import curl
    return curl(daemon, "GET", "/halvorn/status")
