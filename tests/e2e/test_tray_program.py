"""TandrelHalvorn itself on a private desktop: the panel item and its menu, the tooltip that
follows the daemon, the flyout's corner, quitting, a second instance, the link handler, the URL
scheme and start-at-login entries, and starting the daemon."""
import os
import signal
import subprocess
import time

import pytest

from daemon_util import wait_for
from tray_util import (
    Desk,
    ItemSignals,
    Watcher,
    geometry,
    item_call,
    item_property,
    menu_click,
    menu_layout,
    visible_windows,
)

TITLE = "Tandrel Halvorn"


@pytest.fixture
def desk():
    d = Desk()
    d.console()
    yield d
    d.close()


def start_tray(desk, watcher):
    tray = desk.popen([desk.tray])
    service, _ = watcher.registration()
    return tray, service


def press(window, key):
    """Types `key` into `window` (GTK ignores keys sent to a window without the focus)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", key], check=True)


def tooltip(service):
    return item_property(service, "ToolTip")[2]


def test_item_properties_and_menu(desk):
    desk.start_daemon()
    watcher = Watcher(desk)
    tray, service = start_tray(desk, watcher)
    assert item_property(service, "Title") == TITLE
    assert item_property(service, "Status") == "Active"
    assert item_property(service, "ItemIsMenu") is False
    sizes = [(w, h, len(pixels)) for w, h, pixels in item_property(service, "IconPixmap")]
    assert sizes == [(n, n, n * n * 4) for n in (16, 20, 24, 32, 40, 48)]
    path = item_property(service, "Menu")
    entries = menu_layout(service, path)
    assert [props.get("label", props.get("type")) for _, props in entries] == [
        "Open Tandrel Halvorn", "Coding Agents…", "separator", "Quit Tandrel Halvorn"]
    assert tooltip(service) == TITLE


def test_tooltip_follows_the_daemon(desk):
    daemon = desk.start_daemon()
    daemon.status = (200, {"attach": {"linked": True, "target": {"name": "t",
                                                                  "device": {"name": "Studio"}}}})
    daemon.state = (200, {"vms": [{"tabs": [{"agentStatus": "working"},
                                            {"agentStatus": "needsInput"}]}]})
    watcher = Watcher(desk)
    tray, service = start_tray(desk, watcher)
    wait_for(lambda: tooltip(service) ==
             "Tandrel Halvorn — attached to Studio — an agent needs you", 10, "the attached tooltip")
    attached_needs = item_property(service, "IconPixmap")
    daemon.status = (503, {"error": "down"})
    wait_for(lambda: tooltip(service) == "Tandrel Halvorn — not running", 10, "not running")
    idle = item_property(service, "IconPixmap")
    assert idle != attached_needs  # grey mark, no orange dot
    # An unchanged status does not set the icon again: the polls after it stay quiet on the bus.
    signals = ItemSignals(service)
    polls = len(daemon.seen("/halvorn/status"))
    counts = signals.pump(9)
    assert len(daemon.seen("/halvorn/status")) >= polls + 2
    assert counts == {}
    daemon.status = (200, {})
    assert signals.pump(6) == {"NewIcon": 1, "NewToolTip": 1}
    assert tooltip(service) == "Tandrel Halvorn — an agent needs you"  # the state still says so


def test_left_click_toggles_the_flyout_in_the_pointer_corner(desk):
    desk.start_daemon()
    watcher = Watcher(desk)
    tray, service = start_tray(desk, watcher)
    subprocess.run(["xdotool", "mousemove", "1800", "1000"], check=True)
    item_call(service, "Activate")
    win = wait_for(lambda: visible_windows(TITLE), 20, "the flyout")[0]
    wait_for(lambda: geometry(win) == (1920 - 384 - 12, 1080 - 600 - 12, 384, 600), 10,
             "the flyout in the lower right corner")
    item_call(service, "Activate")
    wait_for(lambda: not visible_windows(TITLE), 10, "the flyout hidden")
    subprocess.run(["xdotool", "mousemove", "10", "10"], check=True)
    item_call(service, "Activate")
    wait_for(lambda: visible_windows(TITLE) and geometry(visible_windows(TITLE)[0]) ==
             (12, 12, 384, 600), 10, "the flyout in the upper left corner")
    assert "ui: flyout.html: WebKitGTK embedded" in desk.log()


def test_menu_opens_coding_agents_and_quits(desk):
    daemon = desk.start_daemon()
    watcher = Watcher(desk)
    tray, service = start_tray(desk, watcher)
    path = item_property(service, "Menu")
    ids = {props.get("label"): i for i, props in menu_layout(service, path)}
    menu_click(service, path, ids["Open Tandrel Halvorn"])
    wait_for(lambda: visible_windows(TITLE), 20, "the flyout")
    menu_click(service, path, ids["Coding Agents…"])
    agents = wait_for(lambda: visible_windows("Coding Agents — Tandrel Halvorn"), 20,
                      "Coding Agents")[0]
    # The flyout hides once another window has the focus.
    subprocess.run(["xdotool", "windowfocus", "--sync", agents], check=True)
    wait_for(lambda: not visible_windows(TITLE), 10, "the flyout hidden on deactivation")
    menu_click(service, path, ids["Quit Tandrel Halvorn"])
    assert tray.wait(timeout=15) == 0
    assert daemon.quits.is_set()


def test_quit_asks_while_agents_run(desk):
    daemon = desk.start_daemon()
    daemon.status = (200, {"agentsRunning": 2})
    watcher = Watcher(desk)
    tray, service = start_tray(desk, watcher)
    path = item_property(service, "Menu")
    ids = {props.get("label"): i for i, props in menu_layout(service, path)}
    menu_click(service, path, ids["Quit Tandrel Halvorn"])
    box = wait_for(lambda: visible_windows(TITLE), 10, "the quit confirmation")[0]
    press(box, "Escape")  # Cancel
    wait_for(lambda: not visible_windows(TITLE), 10, "the box closed")
    time.sleep(0.5)
    assert tray.poll() is None and not daemon.quits.is_set()


def test_second_instance_leaves_at_once(desk):
    daemon = desk.start_daemon()
    watcher = Watcher(desk)
    start_tray(desk, watcher)
    scheme = desk.share / "applications" / "tandrel-agent-host.desktop"
    written = scheme.stat().st_mtime_ns
    asked = len(daemon.requests)
    second = desk.run([desk.tray], timeout=20)
    assert (second.returncode, second.stderr) == (0, b"")
    assert scheme.stat().st_mtime_ns == written
    assert [r for r in daemon.requests[asked:] if r[1] == "/health"] == []


def test_entries_are_valid_and_registered(desk):
    desk.start_daemon()
    watcher = Watcher(desk)
    start_tray(desk, watcher)
    scheme = desk.share / "applications" / "tandrel-agent-host.desktop"
    autostart = desk.config / "autostart" / "TandrelHalvorn.desktop"
    for entry in (scheme, autostart):
        check = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
    assert f'Exec="{desk.tray}" %u' in scheme.read_text()
    assert "MimeType=x-scheme-handler/tandrel-agent-host;" in scheme.read_text()
    query = desk.run(["xdg-mime", "query", "default", "x-scheme-handler/tandrel-agent-host"])
    assert query.stdout.decode().strip() == "tandrel-agent-host.desktop"


def test_start_at_login_only_on_the_first_run(tmp_path):
    desk = Desk()
    try:
        desk.console()
        desk.start_daemon()
        watcher = Watcher(desk)
        autostart = desk.config / "autostart" / "TandrelHalvorn.desktop"
        tray, _ = start_tray(desk, watcher)
        assert autostart.exists()
        tray.kill()
        tray.wait()
        autostart.unlink()
        tray, _ = start_tray(desk, watcher)  # settings.json still missing: written again
        assert autostart.exists()
        tray.kill()
        tray.wait()
        autostart.unlink()
        settings = desk.share / "TandrelHalvorn" / "settings.json"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text("{}")
        start_tray(desk, watcher)
        assert not autostart.exists()
    finally:
        desk.close()


def test_starts_the_daemon_beside_it(desk):
    log = desk.root / "console.log"
    pid = desk.root / "daemon.pid"
    standin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_standin.py")
    desk.console(f"""#!/bin/sh
printf '%s\\n' "$*" >> '{log}'
echo $$ > '{pid}'
exec python3 '{standin}' '{desk.sock}'
""")
    watcher = Watcher(desk)
    try:
        tray, service = start_tray(desk, watcher)
        assert log.read_text() == "serve\n"
        wait_for(lambda: tooltip(service) == TITLE, 15, "the daemon answering")
    finally:
        # The tray starts it detached, as the real daemon outlives the tray.
        if pid.exists():
            os.kill(int(pid.read_text()), signal.SIGTERM)


@pytest.mark.parametrize("display", [True, False])
def test_link_is_forwarded(desk, display):
    daemon = desk.start_daemon()
    link = "TANDREL-AGENT-HOST://enroll?code=A1&state=x"
    env = dict(desk.env)
    if not display:
        env.pop("DISPLAY")
    done = desk.run([desk.tray, link, "ignored"], env=env)
    assert done.returncode == 0
    assert [r[2] for r in daemon.seen("/halvorn/enroll-callback")] == [{"link": link}]


def test_refused_link_shows_the_daemon_error(desk):
    daemon = desk.start_daemon()
    daemon.enroll = (400, {"error": "This sign-in link has expired."})
    env = dict(desk.env)
    env.pop("DISPLAY")
    done = desk.run([desk.tray, "tandrel-agent-host://x"], env=env)
    assert done.returncode == 1
    assert done.stderr.decode() == "Tandrel Halvorn: This sign-in link has expired.\n"
    # With a display the same text is a message box; OK closes it.
    tray = desk.popen([desk.tray, "tandrel-agent-host://x"])
    box = wait_for(lambda: visible_windows(TITLE), 15, "the message box")[0]
    press(box, "Return")
    assert tray.wait(timeout=15) == 1


def test_link_without_a_daemon(desk):
    desk.console("#!/bin/sh\nexit 0\n")  # a console program whose serve never listens
    env = dict(desk.env)
    env.pop("DISPLAY")
    done = desk.run([desk.tray, "tandrel-agent-host://x"], env=env, timeout=90)
    assert done.returncode == 1
    assert done.stderr.decode().startswith("Tandrel Halvorn: Tandrel Halvorn isn't running: ")


def test_watcher_that_vanishes_and_comes_back(desk):
    desk.start_daemon()
    watcher = Watcher(desk)
    tray, service = start_tray(desk, watcher)
    watcher.stop()
    wait_for(lambda: "tray: no panel to show the icon" in desk.log(), 10, "the watcher gone")
    again = Watcher(desk)
    assert again.registration()[0] == service
    assert tray.poll() is None


def test_no_display(desk):
    desk.start_daemon()
    env = dict(desk.env)
    env.pop("DISPLAY")
    done = desk.run([desk.tray], env=env)
    assert done.returncode == 1
    assert b"no display" in done.stderr
