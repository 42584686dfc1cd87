#!/usr/bin/env python3
"""The tray's benchmarks, each a ratio against a peer measured in the same run:

  - 1,000 halvornRequest round trips (page -> native -> daemon -> page) in WebKitGTK through
    tray-host, against one `curl --unix-socket` process making the same 1,000 requests, beside
    WebKitGTK's own floor: 1,000 messages answered at once by a no-op native handler
    (webkit_floor), with the reply returned as the message's value, as the bridge does, and
    as a script run in the page;
  - the flyout's show latency after its first load (the item's Activate to X's MapNotify),
    against a plain python3-gi GTK window shown the same way;
  - the idle CPU of the hidden tray with its web processes, beside the daemon's, over 30 s.

Runs inside a private X server and session bus; from the release build:

    cmake --build --preset release --target bench_tray
"""
import os
import pathlib
import signal
import socket
import statistics
import subprocess
import sys
import time

TRAY, TRAY_HOST, CONSOLE, FLOOR = (pathlib.Path(p) for p in sys.argv[1:5])
os.environ["HALVORN_BUILD"] = str(TRAY.parents[2])
os.environ["HALVORN_BIN"] = str(CONSOLE)
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent))
from daemon import stop_pane_host, wait_socket  # noqa: E402
from tray_util import Desk, Watcher, bus, item_call, visible_windows, wait_for  # noqa: E402

from gi.repository import GLib  # noqa: E402

from Xlib import X, display as xdisplay  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
REQUESTS = 1000
SHOWS = int(os.environ.get("BENCH_SHOWS", "20"))
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "30"))
TICK = os.sysconf("SC_CLK_TCK")

PAGE = """<!doctype html><html><head><!--STYLE--></head><body><!--SCRIPT--><script>
(async () => {
  await halvornRequest("GET", "/health", null);
  const t0 = performance.now();
  for (let i = 0; i < %d; i++) await halvornRequest("GET", "/health", null);
  halvornPing("bench " + (performance.now() - t0));
})();
</script></body></html>""" % REQUESTS


def bridge_round(desk):
    mark = len(desk.log())
    page = desk.root / "bench.html"
    page.write_text(PAGE)
    host = desk.popen([TRAY_HOST, page, "flyout"])
    line = wait_for(lambda: next((l for l in desk.log()[mark:].splitlines()
                                  if "ui: page says: bench " in l), None), 300, "the page's time")
    host.send_signal(signal.SIGTERM)
    host.wait(timeout=30)
    return float(line.rsplit(" ", 1)[1]) / 1000


def curl_round(desk):
    urls = ["http://x/health"] * REQUESTS
    start = time.perf_counter()
    subprocess.run(["curl", "-s", "--unix-socket", str(desk.sock), *urls], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def floor_round(form):
    out = subprocess.run([FLOOR, form, str(REQUESTS)], check=True, capture_output=True, text=True,
                         timeout=120).stdout
    return float(out.split()[-1]) / 1000


def wait_map(dpy, window, kind, limit=10):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        while dpy.pending_events():
            ev = dpy.next_event()
            if ev.type == kind and ev.window.id == window:
                return time.monotonic()
        time.sleep(0.0005)
    raise SystemExit("no map event")


def show_latency(activate, name):
    """Median Activate-to-MapNotify over SHOWS shows, the first (the load) left out."""
    dpy = xdisplay.Display()
    dpy.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    dpy.sync()
    activate()
    window = int(wait_for(lambda: visible_windows(name), 60, name)[0])
    activate()
    wait_map(dpy, window, X.UnmapNotify)
    times = []
    for _ in range(SHOWS):
        start = time.monotonic()
        activate()
        times.append(wait_map(dpy, window, X.MapNotify) - start)
        activate()
        wait_map(dpy, window, X.UnmapNotify)
        time.sleep(0.05)
    dpy.close()
    return statistics.median(times)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except FileNotFoundError:
            pass
    return total / TICK


def tree(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        p, pp = map(int, line.split())
        children.setdefault(pp, []).append(p)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def main():
    print(f"load average at start: {os.getloadavg()}")
    desk = Desk()
    desk.console()
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        env = dict(desk.env, TANDREL_HALVORN_SSH_PORT=str(s.getsockname()[1]))
    daemon = desk.popen([desk.bin / "tandrel-halvorn", "serve"], env=env)
    try:
        wait_socket(desk.sock)
        bridge, curl = [], []
        for _ in range(ROUNDS):
            bridge.append(bridge_round(desk))
            curl.append(curl_round(desk))
        b, c = statistics.median(bridge), statistics.median(curl)
        print(f"halvornRequest x{REQUESTS}: tray-host {b * 1000:.0f} ms, curl {c * 1000:.0f} ms, "
              f"ratio {b / c:.2f} (target <= 3)")
        reply = statistics.median(floor_round("reply") for _ in range(ROUNDS))
        script = statistics.median(floor_round("script") for _ in range(ROUNDS))
        print(f"WebKitGTK floor x{REQUESTS} (no-op native handler, both ways): reply as the "
              f"message's value {reply * 1000:.0f} ms ({reply / c:.2f}x curl), reply as a script "
              f"{script * 1000:.0f} ms ({script / c:.2f}x curl); the bridge beyond the floor "
              f"{(b - reply) * 1000:.0f} ms")

        watcher = Watcher(desk)
        tray = desk.popen([desk.tray])
        service, _ = watcher.registration()
        subprocess.run(["xdotool", "mousemove", "1800", "1000"], check=True)
        tray_show = show_latency(lambda: item_call(service, "Activate"), "Tandrel Halvorn")
        peer = desk.popen([sys.executable, HERE / "peer_window.py"], text=True)
        assert peer.stdout.readline().strip() == "ready"
        peer_show = show_latency(activate_peer, "Peer Window")
        print(f"flyout show (Activate to MapNotify, median of {SHOWS}): tray "
              f"{tray_show * 1000:.1f} ms, plain GTK window {peer_show * 1000:.1f} ms, "
              f"difference {(tray_show - peer_show) * 1000:.1f} ms (target <= 16 ms)")
        peer.kill()

        time.sleep(3)
        tray_pids, daemon_pids = tree(tray.pid), [daemon.pid]
        t0, d0 = cpu_seconds(tray_pids), cpu_seconds(daemon_pids)
        time.sleep(IDLE_SECONDS)
        t1, d1 = cpu_seconds(tray_pids), cpu_seconds(daemon_pids)
        print(f"idle CPU over {IDLE_SECONDS:.0f} s: hidden tray with {len(tray_pids) - 1} web "
              f"processes {t1 - t0:.2f} s ({100 * (t1 - t0) / IDLE_SECONDS:.2f} % of a core), "
              f"daemon {d1 - d0:.2f} s ({100 * (d1 - d0) / IDLE_SECONDS:.2f} %)")
    finally:
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(timeout=30)
        stop_pane_host(desk.data / "panes.sock")
        desk.close()
    print(f"load average at end: {os.getloadavg()}")


def activate_peer():
    bus().call_sync("org.bench.Peer", "/Peer", "org.bench.Peer", "Activate",
                    GLib.Variant("(ii)", (0, 0)), None, 0, 5000, None)


if __name__ == "__main__":
    main()
