#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "logx/logx.h"
#include "tray_icons.h"
#include "trayicon.h"

namespace halvorn::tray {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

constexpr char kIntrospection[] = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// The component's state; touched on the GTK main thread only.
struct Item {
  TrayCallbacks callbacks;
  std::string busName;
  GDBusConnection* bus = nullptr;
  TrayState state = trayIdle;
  bool dark = true;
  std::string tooltip = "Tandrel Halvorn";
  DbusmenuServer* menu = nullptr;
};

Item& item() {
  static Item it;
  return it;
}

GVariant* pixmaps(TrayState state, bool dark) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& img : TrayIconImages(state, dark)) {
    g_variant_builder_add(&b, "(ii@ay)", img.Width, img.Height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, img.Argb, img.Size, 1));
  }
  return g_variant_builder_end(&b);
}

GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void emit(const char* signal) {
  if (item().bus == nullptr) return;
  g_dbus_connection_emit_signal(item().bus, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                nullptr);
}

GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  const Item& it = item();
  std::string_view p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("TandrelHalvorn");
  if (p == "Title") return g_variant_new_string("Tandrel Halvorn");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps(it.state, it.dark);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return emptyPixmaps();
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), it.tooltip.c_str(), "");
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon names: the item draws its own pixmaps
}

void callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string_view(method) == "Activate" && item().callbacks.Activate) {
    item().callbacks.Activate();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void registerWithWatcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) {
  g_dbus_connection_call(
      bus, owner, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", item().busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (r != nullptr) {
          g_variant_unref(r);
          logx::Printf("tray: icon registered with the panel");
        } else {
          logx::Printf("tray: panel refused the icon: {}", err->message);
          g_error_free(err);
        }
      },
      nullptr);
}

void watcherGone(GDBusConnection*, const gchar*, gpointer) {
  logx::Printf("tray: no panel to show the icon; waiting for one");
}

void onBus(GDBusConnection* bus, const gchar*, gpointer) {
  item().bus = bus;
  static const GDBusInterfaceVTable vtable{callMethod, getProperty, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GError* err = nullptr;
  if (g_dbus_connection_register_object(bus, kItemPath, info->interfaces[0], &vtable, nullptr,
                                        nullptr, &err) == 0) {
    logx::Printf("tray: icon: {}", err->message);
    g_error_free(err);
  }
  g_dbus_node_info_unref(info);
}

void onName(GDBusConnection*, const gchar*, gpointer) {
  g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, registerWithWatcher,
                   watcherGone, nullptr, nullptr);
}

void onNameLost(GDBusConnection*, const gchar* name, gpointer) {
  logx::Printf("tray: icon: no session bus name {}", name);
}

void onMenuItem(DbusmenuMenuitem*, guint, gpointer index) {
  if (item().callbacks.MenuItem) item().callbacks.MenuItem(GPOINTER_TO_INT(index));
}

DbusmenuServer* buildMenu(const std::vector<std::string>& labels) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (size_t i = 0; i < labels.size(); ++i) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (labels[i].empty()) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, labels[i].c_str());
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(onMenuItem),
                       GINT_TO_POINTER(static_cast<int>(i)));
    }
    dbusmenu_menuitem_child_append(root, entry);
    g_object_unref(entry);
  }
  DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(server, root);
  g_object_unref(root);
  return server;
}

// On the main thread: the new state, announced only when it changed.
void update(std::function<void(Item&)> change, const char* signal) {
  struct Work {
    std::function<void(Item&)> change;
    const char* signal;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* w = static_cast<Work*>(p);
        w->change(item());
        emit(w->signal);
        return G_SOURCE_REMOVE;
      },
      new Work{std::move(change), signal}, [](gpointer p) { delete static_cast<Work*>(p); });
}

}  // namespace

void RunTray(const std::vector<std::string>& menu, TrayCallbacks callbacks,
             const std::function<void()>& onReady) {
  Item& it = item();
  it.callbacks = std::move(callbacks);
  it.busName = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  it.menu = buildMenu(menu);
  g_bus_own_name(G_BUS_TYPE_SESSION, it.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName,
                 onNameLost, nullptr, nullptr);
  onReady();
  gtk_main();
}

void SetTrayIcon(TrayState state, bool taskbarDark) {
  update(
      [state, taskbarDark](Item& it) {
        it.state = state;
        it.dark = taskbarDark;
      },
      "NewIcon");
}

void SetTrayTooltip(const std::string& text) {
  update([text](Item& it) { it.tooltip = text; }, "NewToolTip");
}

}  // namespace halvorn::tray
