"""The show-latency peer: a plain python3-gi GTK window of the flyout's size, shown and hidden
by an Activate call on the session bus, the way the tray's item gets its left click."""
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk  # noqa: E402

XML = """<node><interface name="org.bench.Peer">
<method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
</interface></node>"""

window = Gtk.Window(title="Peer Window")
window.set_default_size(384, 600)
window.set_decorated(False)
window.add(Gtk.Label(label="peer"))


def on_call(conn, sender, path, iface, method, params, invocation):
    if window.get_visible():
        window.hide()
    else:
        window.move(1524, 468)
        window.show_all()
        window.present()
    invocation.return_value(None)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/Peer", info, on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.bench.Peer", Gio.BusNameOwnerFlags.NONE, on_bus,
                 on_name, None)
Gtk.main()
