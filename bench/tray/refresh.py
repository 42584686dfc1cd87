#!/usr/bin/env python3
"""The flyout's refresh with 20 tabs, from halvornShown to the redrawn list, measured in the
page: in WebKitGTK through tray-host (the real bridge) and in Chromium under the page tests'
binding (forwarding to the same socket). The peer, in the same run, is one `curl --unix-socket`
process making the same four requests per refresh. Target: page <= 2 x curl + 16 ms.

    cmake --build --preset release --target bench_tray_refresh
"""
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import time

TRAY, TRAY_HOST = (pathlib.Path(p) for p in sys.argv[1:3])
os.environ["HALVORN_BUILD"] = str(TRAY.parents[2])
HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from pages_util import Browser, preview  # noqa: E402
from tray_standin import STATUS, StandinDaemon  # noqa: E402
from tray_util import Desk, wait_for  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
REFRESHES = int(os.environ.get("BENCH_REFRESHES", "50"))
TABS = 20
PATHS = ["/halvorn/status", "/state", "/halvorn/update-status", "/halvorn/servers"]

# The median refresh of `n`, each from halvornShown to the list drawn and laid out.
MEASURE = """async (n) => {
  await halvornShown();
  if (document.querySelectorAll("#mainView .item").length !== %d) throw new Error("not drawn");
  const times = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await halvornShown();
    void document.body.offsetHeight;
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(n / 2)];
}""" % TABS


class Daemon(StandinDaemon):
    """Every state document differs from the one before (the first tab's title counts the
    requests), so that each refresh redraws the list."""

    served = 0

    def reply_for(self, method, path, body):
        if path == "/state":
            self.served += 1
            code, state = self.state
            tabs = [dict(t) for t in state["vms"][0]["tabs"]]
            tabs[0]["title"] = f"Agent 0 ({self.served})"
            return code, {**state, "vms": [{"tabs": tabs}]}
        if path == "/halvorn/update-status":
            return 200, {"available": False, "current": "1.0.1"}
        if path == "/halvorn/servers":
            return 200, {"servers": [{"id": "S1", "name": "Mac mini", "online": True}]}
        return super().reply_for(method, path, body)


def webkit_round(desk):
    mark = len(desk.log())
    page = desk.root / "refresh.html"
    source = (SOURCE / "cmd" / "TandrelHalvorn" / "web" / "flyout.html").read_text()
    script = ("<script>setTimeout(() => (%s)(%d).then(ms => halvornPing('bench ' + ms),"
              " e => halvornPing('bench-error ' + e.message)), 500);</script>" % (MEASURE, REFRESHES))
    page.write_text(source.replace("</body>", script + "</body>"))
    host = desk.popen([TRAY_HOST, page, "flyout"])
    line = wait_for(lambda: next((l for l in desk.log()[mark:].splitlines()
                                  if "ui: page says: bench" in l), None), 300, "the page's time")
    host.send_signal(signal.SIGTERM)
    host.wait(timeout=30)
    if "bench-error" in line:
        raise SystemExit(line)
    return float(line.rsplit(" ", 1)[1]) / 1000


def chromium_round(b, page, sock):
    b.open(page, socket=sock)
    b.do("wait", js="document.getElementById('statusLine').textContent !== 'Starting…'")
    return b.eval("(%s)(%d)" % (MEASURE, REFRESHES)) / 1000


def curl_round(sock):
    urls = [f"http://x{p}" for _ in range(REFRESHES) for p in PATHS]
    start = time.perf_counter()
    subprocess.run(["curl", "-s", "--unix-socket", str(sock), *urls], check=True,
                   stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) / REFRESHES


def main():
    print(f"load average at start: {os.getloadavg()}")
    desk = Desk()
    daemon = Daemon(desk.sock)
    daemon.status = (200, {**STATUS, "account": {"signedIn": True},
                           "attach": {"linked": True, "target": {"name": "Mac mini"}}})
    tabs = [{"index": i, "title": f"Agent {i}", "cwd": f"/home/ubuntu/src/p{i}",
             "agent": {"tool": "claude"}, "agentStatus": "working"} for i in range(TABS)]
    daemon.state = (200, {"shell": "/usr/bin/bash", "vms": [{"tabs": tabs}],
                          "agentSessions": [{"id": f"s{i}", "windowIndex": i} for i in range(TABS)]})
    daemon.start()
    browser = Browser()
    try:
        page = preview("flyout", desk.root)
        webkit, chromium, curl = [], [], []
        for _ in range(ROUNDS):
            webkit.append(webkit_round(desk))
            chromium.append(chromium_round(browser, page, desk.sock))
            curl.append(curl_round(desk.sock))
        c = statistics.median(curl)
        for name, times in (("WebKitGTK (tray-host)", webkit), ("Chromium (test binding)", chromium)):
            t = statistics.median(times)
            print(f"flyout refresh, {TABS} tabs, median of {REFRESHES} x {ROUNDS}: {name} "
                  f"{t * 1000:.1f} ms, curl {c * 1000:.1f} ms, ratio {t / c:.2f}, "
                  f"over 2 x curl {(t - 2 * c) * 1000:.1f} ms (target <= 16 ms)")
    finally:
        browser.close()
        daemon.stop()
        desk.close()
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
