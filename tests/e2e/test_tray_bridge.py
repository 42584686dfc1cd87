"""The script bridge through tray-host: one host of the tray program with the real bridge table
on a test page. The page reports what it saw with halvornPing, which the host logs as
"ui: page says: NAME JSON"."""
import http.server
import json
import os
import signal
import subprocess
import threading

import pytest

from daemon_util import wait_for
from tray_util import TRAY_HOST, Desk, recorded, recorder

PAGE = """<!doctype html><html><head><meta charset="utf-8"><!--STYLE--></head><body>
<p>bridge test</p><!--SCRIPT--><script>
const report = (name, value) => halvornPing(name + " " + JSON.stringify(value));
const sleep = ms => new Promise(r => setTimeout(r, ms));
const settle = p => p.then(v => ({ok: v === undefined ? null : v}), e => ({error: e.message}));
(async () => { %s })();
</script></body></html>"""


@pytest.fixture
def desk():
    d = Desk()
    d.start_daemon()
    yield d
    d.close()


def host(desk, script, kind="flyout", env=None):
    page = desk.root / "page.html"
    page.write_text(PAGE % script)
    return desk.popen([TRAY_HOST, page, kind], env=env or desk.env)


def reports(desk):
    out = {}
    for line in desk.log().splitlines():
        _, _, said = line.partition(" ui: page says: ")
        if said:
            name, _, value = said.partition(" ")
            try:
                out[name] = json.loads(value)
            except ValueError:
                out[name] = value  # the page's own error reports ("error: ...")
    return out


def wait_report(desk, name, limit=20):
    wait_for(lambda: name in reports(desk), limit,
             f"the page's report {name!r} (it said {reports(desk)})")
    return reports(desk)[name]


def test_raw_messages_and_replies(desk):
    host(desk, """
      const seen = [];
      const resolve = window.__tandrelResolve;
      window.__tandrelResolve = (id, ok, value) => { seen.push([id, ok, value]); resolve(id, ok, value); };
      const post = m => window.webkit.messageHandlers.tandrel.postMessage(m);
      post(JSON.stringify({id: 0, method: "halvornPing", params: ["id zero"]}));
      post("not json");
      post(JSON.stringify({id: "9", method: "halvornPing", params: ["string id"]}));
      post(JSON.stringify({id: 1000, method: "halvornNope", params: []}));
      post(JSON.stringify({id: 1001, method: "halvornRequest", params: ["GET", "/echo/raw", null]}));
      post(JSON.stringify({id: 1002, method: "halvornStartAtLogin"}));
      await sleep(1500);
      report("raw", seen.sort((a, b) => a[0] - b[0]));
    """)
    raw = wait_report(desk, "raw")
    assert raw == [
        [1000, False, "no such call: halvornNope"],
        [1001, True, {"status": 200, "body": {"method": "GET", "path": "/echo/raw", "body": None}}],
        [1002, True, False],
    ]
    assert "id zero" not in desk.log() and "string id" not in desk.log()


def test_requests_overlap_and_keep_their_bodies(desk):
    desk.daemon.delays["/echo/slow"] = 1.5
    host(desk, r"""
      const order = [];
      const slow = halvornRequest("GET", "/echo/slow", null).then(() => order.push("slow"));
      const fast = halvornRequest("POST", "/echo/fast", {a: [1, "<b>"]}).then(() => order.push("fast"));
      await Promise.all([slow, fast]);
      report("order", order);
      report("missing", await halvornRequest("GET", "/halvorn/nope"));
      report("nobody", await halvornRequest("POST", "/echo/nobody", null));
      report("injected", await halvornRequest("GET", "/echo/a HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET /echo/b"));
      report("method", await halvornRequest("GET /echo/c", "/echo/d"));
    """)
    assert wait_report(desk, "order") == ["fast", "slow"]
    assert wait_report(desk, "missing") == {"status": 404,
                                            "body": {"error": "unknown halvorn verb /halvorn/nope"}}
    refused = {"status": 400, "body": {"error": "invalid method or path"}}
    assert wait_report(desk, "injected") == refused and wait_report(desk, "method") == refused
    assert desk.daemon.seen("/echo/fast")[0][2] == {"a": [1, "<b>"]}
    assert [r[3] for r in desk.daemon.seen("/echo/nobody")] == [b""]
    assert [r for r in desk.daemon.requests if r[1].startswith(("/echo/a", "/echo/b", "/echo/c",
                                                                 "/echo/d"))] == []


def test_request_without_a_daemon(desk):
    desk.daemon.stop()
    host(desk, 'report("down", await halvornRequest("GET", "/halvorn/status", null));')
    assert wait_report(desk, "down") == {"status": 0, "error": "Tandrel Halvorn isn't running"}


def test_only_https_links_open(desk):
    log = desk.root / "opened.log"
    recorder(desk.tools / "xdg-open", log)
    host(desk, """
      report("http", await settle(halvornOpenURL("http://example.com/")));
      report("upper", await settle(halvornOpenURL("HTTPS://example.com/")));
      report("file", await settle(halvornOpenURL("file:///etc/passwd")));
      report("https", await settle(halvornOpenURL("https://example.com/a?b=1")));
    """)
    for name in ("http", "upper", "file"):
        assert wait_report(desk, name) == {"error": "only https links open"}
    assert wait_report(desk, "https") == {"ok": None}
    wait_for(lambda: recorded(log), 10, "xdg-open")
    assert recorded(log) == [["https://example.com/a?b=1"]]


def test_terminal_argument_vectors(desk):
    term_log, default_log = desk.root / "term.log", desk.root / "default.log"
    env = dict(desk.env, TERMINAL=str(recorder(desk.tools / "my-term", term_log)))
    recorder(desk.tools / "x-terminal-emulator", default_log)
    host(desk, r"""
      report("attach", await settle(halvornOpenTerminal(3, "evil; $(id)\u001b]0;x\u0007\n")));
    """, env=env)
    assert wait_report(desk, "attach") == {"ok": None}
    wait_for(lambda: recorded(term_log), 10, "the terminal")
    console = str(TRAY_HOST.parent / "tandrel-halvorn")
    assert recorded(term_log) == [["-T", "evil; $(id)]0;x", "-e", console, "attach", "3"]]

    host(desk, 'report("git", await settle(halvornInstallGit()));')
    assert wait_report(desk, "git") == {"ok": None}
    wait_for(lambda: recorded(default_log), 10, "the default terminal")
    assert recorded(default_log) == [["-T", "Install Git for Windows", "-e", "sudo", "apt-get",
                                      "install", "git"]]


def test_clipboard_round_trip(desk):
    host(desk, r"""
      report("copy", await settle(halvornCopy("  copied text \n")));
      report("paste", await halvornPaste());
      report("nul", await settle(halvornCopy("a\u0000b")));
    """)
    assert wait_report(desk, "copy") == {"ok": None}
    assert wait_report(desk, "paste") == "copied text"
    assert wait_report(desk, "nul") == {"error": "invalid argument"}


def test_start_at_login(desk):
    host(desk, """
      report("before", await halvornStartAtLogin());
      await halvornSetStartAtLogin(true);
      report("on", await halvornStartAtLogin());
      await halvornSetStartAtLogin(false);
      await halvornSetStartAtLogin(false);
      report("off", await halvornStartAtLogin());
    """)
    assert wait_report(desk, "before") is False
    assert wait_report(desk, "on") is True
    assert wait_report(desk, "off") is False
    assert not (desk.config / "autostart" / "TandrelHalvorn.desktop").exists()


def test_outside_pages_never_get_the_bridge(desk):
    hits = []

    class Page(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            hits.append(self.path)
            body = b"<script>window.halvornPing && halvornPing('leaked ' + location.href)</script>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        host(desk, f"""
          const frame = document.createElement("iframe");
          frame.src = "{url}/frame";
          document.body.appendChild(frame);
          window.open("{url}/popup");
          const link = document.createElement("a");
          link.href = "{url}/link"; link.target = "_blank"; document.body.appendChild(link); link.click();
          location.href = "{url}/top";
          await sleep(2500);
          report("still", location.href);
        """)
        assert wait_report(desk, "still") == "about:blank"
        assert hits == []
        assert "leaked" not in desk.log()
    finally:
        server.shutdown()


def test_flood_leaves_the_bridge_working(desk):
    proc = host(desk, """
      const post = m => window.webkit.messageHandlers.tandrel.postMessage(m);
      for (let i = 0; i < 20000; i++) post(i % 2 ? "junk " + i : JSON.stringify({id: 0, method: "x"}));
      const calls = [];
      for (let i = 0; i < 3000; i++) calls.push(halvornStartAtLogin());
      const answers = await Promise.all(calls);
      report("flood", answers.filter(a => a === false).length);
      report("after", (await halvornRequest("GET", "/echo/after", null)).status);
    """)
    assert wait_report(desk, "flood", 60) == 3000
    assert wait_report(desk, "after") == 200
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(timeout=15) == 0


def test_sigterm_ends_with_zero(desk):
    proc = host(desk, 'report("up", true);', kind="agents")
    assert wait_report(desk, "up") is True
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(timeout=15) == 0


def test_quit_asks_the_daemon_and_ends(desk):
    proc = host(desk, 'await sleep(300); halvornQuit(0);')
    assert proc.wait(timeout=20) == 0
    assert [r[2] for r in desk.daemon.seen("/halvorn/quit")] == [{}]


def test_crashed_web_process_reloads(desk):
    proc = host(desk, 'report("loaded", Math.random());')
    first = wait_report(desk, "loaded")
    web = wait_for(lambda: [p for p in tree_children(proc.pid) if "WebKitWebProcess" in p[1]], 10,
                   "the web process")
    os.kill(web[0][0], signal.SIGKILL)
    wait_for(lambda: reports(desk).get("loaded") != first, 20, "the page loaded again")
    assert "web process ended" in desk.log()


def tree_children(pid):
    """(pid, command) of the processes below `pid`."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,args="], capture_output=True, text=True)
    rows = [line.split(None, 2) for line in out.stdout.splitlines()]
    below, found = {pid}, []
    for _ in range(3):
        for p, pp, args in rows:
            if int(pp) in below and int(p) not in below:
                below.add(int(p))
                found.append((int(p), args))
    return found
