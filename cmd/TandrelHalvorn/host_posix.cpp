#include "host_posix.h"

#include <future>
#include <optional>
#include <thread>

#include "base/env.h"
#include "callpool.h"
#include "chrome.h"
#include "focus_posix.h"
#include "logx/logx.h"
#include "placement.h"
#include "platform.h"
#include "views.h"
#include "winutil/shell/shell.h"

namespace halvorn::tray {
namespace {

// How long after losing the focus the flyout looks where the focus went.
constexpr guint kFocusSettle = 100;  // ms

// Bridge calls run here, never on the UI thread.
CallPool& bridgeCalls() {
  static auto* pool = new CallPool;  // lives until exit: calls may still be running
  return *pool;
}

// Loads the host's page, the only navigation its view is allowed; returns its size.
base::Result<size_t> loadPage(Host& h) {
  auto page = renderPage(h.opts.Page);
  if (!page) return base::Fail(page.error());
  h.ownLoad = true;
  webkit_web_view_load_html(h.view, page->c_str(), nullptr);
  return page->size();
}

// The call a message of the host's own document carries; none for another document's or for
// one that is no call.
std::optional<Call> callOf(const HostPtr& self, JSCValue* value) {
  if (!self || self->view == nullptr) return std::nullopt;
  // Only the host's own document speaks to the bridge: a page that got elsewhere is ignored.
  const char* uri = webkit_web_view_get_uri(self->view);
  if (uri == nullptr || std::string_view(uri) != "about:blank") return std::nullopt;
  if (!jsc_value_is_string(value)) return std::nullopt;
  gchar* text = jsc_value_to_string(value);
  auto call = DecodeCall(text);
  g_free(text);
  return call;
}

// A message posted without a reply: settled by a script run in the page.
void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto self = static_cast<Host*>(data)->weak.lock();
  auto call = callOf(self, webkit_javascript_result_get_js_value(result));
  if (!call) return;
  bridgeCalls().Go([self, call = std::move(*call)] {
    std::string reply = ReplyScript(call.ID, Invoke(self->handlers, call));
    dispatch(self, [self, reply] { runScript(*self, reply); });
  });
}

// A reply owed to the page, returned on the UI thread; dropped unreturned, WebKit rejects it.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  void Return(const std::string& text) const {
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
};

// A message posted with a reply: the call's settlement travels back as the reply's value.
gboolean onMessageWithReply(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto self = static_cast<Host*>(data)->weak.lock();
  auto call = callOf(self, value);
  if (!call) return TRUE;  // no reply, as for a message without one
  auto owed = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  bridgeCalls().Go([self, owed = std::move(owed), call = std::move(*call)]() mutable {
    std::string settled = ReplyValue(Invoke(self->handlers, call));
    // Handed on whole, so the reply is returned and released on the UI thread alone.
    dispatch(self, [owed = std::move(owed), settled] { owed->Return(settled); });
  });
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* h = static_cast<Host*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);  // the response of a navigation already allowed
    return TRUE;
  }
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && h->ownLoad) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* req = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(nav));
    allow = std::string_view(webkit_uri_request_get_uri(req)) == "about:blank";
    h->ownLoad = false;
  }
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// New windows are refused; their navigation never starts.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no default context menu
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(req)) {
    webkit_permission_request_allow(req);
  } else {
    webkit_permission_request_deny(req);
  }
  return TRUE;
}

void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* h = static_cast<Host*>(data);
  logx::Printf("ui: {}: web process ended ({}), reloading", h->opts.Page, static_cast<int>(reason));
  if (auto loaded = loadPage(*h); !loaded) logx::Printf("ui: {}: {}", h->opts.Page, loaded.error());
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* h = static_cast<Host*>(data);
  if (!h->opts.Popup) return FALSE;  // a framed window is destroyed
  hide(*h);
  return TRUE;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* h = static_cast<Host*>(data);
  h->window = nullptr;
  h->view = nullptr;
  h->shown = false;
  h->closed.Close();
  h->self.reset();  // the window no longer keeps its host
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* h = static_cast<Host*>(data);
  if (!h->opts.HideOnDeactivate) return FALSE;
  // The window is deactivated once another window has the focus: X sends focus changes of its
  // own while a window maps (with no window manager it sends several), which are no cause.
  HostPtr self = h->self;
  g_timeout_add(
      kFocusSettle,
      [](gpointer p) -> gboolean {
        auto* held = static_cast<HostPtr*>(p);
        Host& host = **held;
        if (host.window != nullptr && host.shown && !suppressHide() &&
            focusElsewhere(host.window)) {
          hide(host);
        }
        delete held;
        return G_SOURCE_REMOVE;
      },
      new HostPtr(self));
  return FALSE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  auto* h = static_cast<Host*>(data);
  if (h->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(h->view));
  return FALSE;
}

WebKitWebContext* webContext() {
  // Ephemeral: the pages keep nothing, so nothing of theirs is written to disk.
  static WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  return ctx;
}

base::Result<HostPtr> newHost(Handlers handlers, HostOptions opts) {
  auto h = std::make_shared<Host>();
  h->opts = std::move(opts);
  h->handlers = std::move(handlers);
  h->weak = h;
  h->script = BridgeScript(h->handlers, kBridgePoster, kBridgeReplier);

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (win == nullptr) return base::Failf("CreateWindowEx: no window");
  h->window = GTK_WIDGET(win);
  h->self = h;  // released when the window is destroyed
  gtk_window_set_title(win, h->opts.Title.c_str());
  gtk_window_set_default_size(win, h->opts.Width, h->opts.Height);
  if (h->opts.Popup) {
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_keep_above(win, TRUE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  } else {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (h->opts.MinW > 0) {
    GdkGeometry hints{};
    hints.min_width = h->opts.MinW;
    hints.min_height = h->opts.MinH;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  applyChrome(win, h->opts.Backdrop);
  g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), h.get());
  g_signal_connect(win, "destroy", G_CALLBACK(onDestroy), h.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(onFocusOut), h.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(onFocusIn), h.get());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::tandrel", G_CALLBACK(onMessage), h.get());
  webkit_user_content_manager_register_script_message_handler(ucm, "tandrel");
  g_signal_connect(ucm, "script-message-with-reply-received::tandrelReply",
                   G_CALLBACK(onMessageWithReply), h.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tandrelReply",
                                                                         nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(h->script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  h->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext(),
                                         "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(h->view);
  webkit_settings_set_enable_developer_extras(settings,
                                              base::Getenv("TANDREL_HALVORN_DEVTOOLS") == "1");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(h->view, "decide-policy", G_CALLBACK(onDecidePolicy), h.get());
  g_signal_connect(h->view, "create", G_CALLBACK(onCreate), h.get());
  g_signal_connect(h->view, "context-menu", G_CALLBACK(onContextMenu), h.get());
  g_signal_connect(h->view, "permission-request", G_CALLBACK(onPermission), h.get());
  g_signal_connect(h->view, "web-process-terminated", G_CALLBACK(onWebProcessEnded), h.get());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(h->view));
  gtk_widget_realize(GTK_WIDGET(win));
  logx::Printf("ui: {}: WebKitGTK embedded (window {})", h->opts.Page, static_cast<void*>(win));

  auto loaded = loadPage(*h);
  if (!loaded) {
    gtk_widget_destroy(GTK_WIDGET(win));
    return base::Fail(loaded.error());
  }
  logx::Printf(
      "ui: {}: controller bounds {{Left:0 Top:0 Right:{} Bottom:{}}}, backdrop false, "
      "page {} bytes",
      h->opts.Page, h->opts.Width, h->opts.Height, *loaded);
  return h;
}

}  // namespace

base::Result<HostPtr> startHost(Handlers handlers, HostOptions opts) {
  std::optional<base::Result<HostPtr>> result;
  winutil::OnUIThread([&] { result = newHost(std::move(handlers), std::move(opts)); });
  return std::move(*result);
}

void dispatch(const HostPtr& h, std::function<void()> fn) {
  struct Work {
    HostPtr host;
    std::function<void()> fn;
  };
  // Queued even from the UI thread itself, so work always runs in posting order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* w = static_cast<Work*>(p);
        if (w->host->window != nullptr) w->fn();
        return G_SOURCE_REMOVE;
      },
      new Work{h, std::move(fn)}, [](gpointer p) { delete static_cast<Work*>(p); });
}

bool alive(const HostPtr& h) { return h != nullptr && !h->closed.Closed(); }

bool visible(const HostPtr& h) { return alive(h) && h->shown; }

void show(Host& h, int) {
  if (h.window == nullptr) return;
  gtk_widget_show_all(h.window);
  h.shown = true;
}

void hide(Host& h) {
  if (h.window == nullptr) return;
  gtk_widget_hide(h.window);
  h.shown = false;
}

void placeFlyout(Host& h) {
  if (h.window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(h.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  Point cursor;
  gdk_device_get_position(pointer, nullptr, &cursor.X, &cursor.Y);
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_point(display, cursor.X, cursor.Y), &area);
  // GTK's coordinates are logical pixels already: 96 dpi whatever the monitor's scale.
  Rect r = FlyoutRect(cursor, {area.x, area.y, area.width, area.height}, 96);
  GtkWindow* win = GTK_WINDOW(h.window);
  gtk_window_move(win, r.X, r.Y);
  gtk_window_resize(win, r.Width, r.Height);
  gtk_window_set_keep_above(win, TRUE);
}

void bringToFront(Host& h) {
  if (h.window != nullptr) gtk_window_present(GTK_WINDOW(h.window));
}

void runScript(Host& h, const std::string& script) {
  if (h.view == nullptr) return;
  // Fire and forget, but the result is still collected: WebKit expects its finish call.
  webkit_web_view_evaluate_javascript(
      h.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        if (JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err)) {
          g_object_unref(v);
        }
        g_clear_error(&err);
      },
      nullptr);
}

std::string bridgeScript(const Host& h) { return h.script; }

bool InitUI() { return gtk_init_check(nullptr, nullptr); }

int RunUI(std::function<int()> body) {
  std::promise<int> result;
  auto code = result.get_future();
  std::thread task([&] {
    result.set_value(body());
    QuitUI();
  });
  gtk_main();
  task.join();
  return code.get();
}

void QuitUI() {
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace halvorn::tray
