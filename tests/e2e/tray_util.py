"""What the tray tests share: a private desktop session (temporary HOME and XDG folders, a
data folder for control.sock), the tray program copied beside a console program, the panel
watcher stand-in, the item's D-Bus interface and the X tools that read windows. The tests run
under xvfb-run and dbus-run-session (tests/CMakeLists.txt), so DISPLAY and the session bus are
the test's own."""
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from daemon_util import wait_for
from tray_standin import StandinDaemon

BUILD = pathlib.Path(os.environ.get("HALVORN_BUILD", ""))
TRAY = BUILD / "cmd" / "TandrelHalvorn" / "TandrelHalvorn"
TRAY_HOST = BUILD / "drivers" / "tray-host"
CONSOLE = pathlib.Path(os.environ.get("HALVORN_BIN", ""))
HERE = pathlib.Path(__file__).resolve().parent


def write_exe(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def recorder(path, log):
    """A program that appends its arguments, one per line then a blank line, to `log`."""
    return write_exe(path, f"""#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a" >> '{log}'; done
printf '\\n' >> '{log}'
""")


def recorded(log):
    """The argument lists a recorder wrote."""
    if not log.exists():
        return []
    return [block.split("\n") for block in log.read_text().split("\n\n") if block]


class Desk:
    """A user's private desktop session: folders, environment, the copied programs."""

    def __init__(self, dark=False):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="tr-", dir="/tmp"))
        self.home = self.root / "home"
        self.config = self.home / ".config"
        self.share = self.home / ".local" / "share"
        self.runtime = self.root / "run"
        self.data = self.root / "data"
        self.bin = self.root / "bin"  # the tray's own folder
        self.tools = self.root / "tools"  # recorders on PATH
        for d in (self.home, self.config, self.share, self.bin, self.tools, self.data):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700)
        self.data.chmod(0o700)
        self.sock = self.data / "control.sock"
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(self.home), "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.share), "XDG_RUNTIME_DIR": str(self.runtime),
            "TANDREL_HALVORN_DATA": str(self.data), "GSETTINGS_BACKEND": "keyfile",
            "PATH": f"{self.tools}:{os.environ['PATH']}",
            # GTK and WebKit keep what they allocate until exit.
            "ASAN_OPTIONS": "detect_leaks=0",
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("TERMINAL", None)
        self.set_dark(dark)
        self.tray = self.bin / "TandrelHalvorn"
        shutil.copy(TRAY, self.tray)
        self.daemon = None
        self.procs = []

    def set_dark(self, dark):
        keyfile = self.config / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        scheme = "prefer-dark" if dark else "default"
        keyfile.write_text(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")

    def console(self, text=None):
        """Puts a console program beside the tray: the built one, or a script."""
        target = self.bin / "tandrel-halvorn"
        if text is None:
            shutil.copy(CONSOLE, target)
        else:
            write_exe(target, text)
        return target

    def start_daemon(self):
        self.daemon = StandinDaemon(self.sock).start()
        return self.daemon

    def popen(self, args, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen([str(a) for a in args], env=kw.pop("env", self.env), **kw)
        self.procs.append(p)
        return p

    def run(self, args, timeout=60, **kw):
        return subprocess.run([str(a) for a in args], env=kw.pop("env", self.env),
                              capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, **kw)

    def log(self):
        path = self.data / "logs" / "tandrel-halvorn.log"
        return path.read_text() if path.exists() else ""

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.communicate()
        if self.daemon:
            self.daemon.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class Watcher:
    """The panel's StatusNotifierWatcher stand-in, a process of its own."""

    def __init__(self, desk):
        self.proc = desk.popen([sys.executable, HERE / "sni_watcher.py"], text=True)
        assert self.proc.stdout.readline().strip() == "watching"

    def registration(self, limit=15):
        """The next item's (service, sender)."""
        line = wait_for(self.proc.stdout.readline, limit, "an item registration")
        _, service, sender = line.split()
        return service, sender

    def stop(self):
        self.proc.kill()
        self.proc.communicate()


def bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def item_property(service, name):
    from gi.repository import GLib
    reply = bus().call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                            "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                            None, 0, 5000, None)
    return reply.unpack()[0]


def item_call(service, method, args="(ii)", values=(0, 0)):
    from gi.repository import GLib
    bus().call_sync(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                    GLib.Variant(args, values), None, 0, 5000, None)


class ItemSignals:
    """Counts the item's signals (NewIcon, NewToolTip) as the bus delivers them."""

    def __init__(self, service):
        from gi.repository import Gio
        self.counts = {}
        self.conn = bus()
        self.sub = self.conn.signal_subscribe(
            None, "org.kde.StatusNotifierItem", None, "/StatusNotifierItem", None,
            Gio.DBusSignalFlags.NONE, self._seen)

    def _seen(self, conn, sender, path, iface, name, params):
        self.counts[name] = self.counts.get(name, 0) + 1

    def pump(self, seconds):
        from gi.repository import GLib
        deadline = time.monotonic() + seconds
        ctx = GLib.MainContext.default()
        while time.monotonic() < deadline:
            while ctx.iteration(False):
                pass
            time.sleep(0.02)
        return dict(self.counts)


def menu_layout(service, path):
    """The menu's (id, properties) entries, top to bottom."""
    from gi.repository import GLib
    reply = bus().call_sync(service, path, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None)
    _, (_, _, children) = reply.unpack()
    return [(child[0], child[1]) for child in children]


def menu_click(service, path, item_id):
    from gi.repository import GLib
    bus().call_sync(service, path, "com.canonical.dbusmenu", "Event",
                    GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)),
                    None, 0, 5000, None)


def visible_windows(name):
    """Ids of the shown windows whose title is exactly `name`."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"],
                         capture_output=True, text=True)
    return out.stdout.split()


def geometry(window):
    """(x, y, width, height) of a window, as xwininfo reads it."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    field = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
