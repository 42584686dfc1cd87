// WebKitGTK's own cost of one bridge round trip, the floor under halvornRequest: a page posts
// a message to a native handler that answers at once on the UI thread, N times one after
// another, and reports the time. Two forms: the reply returned as the message's value (the
// bridge's form) and the reply run as a script in the page (the form WebView2 has).
//   webkit_floor reply|script N    prints "MS" (the N round trips' time in milliseconds)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

WebKitWebView* view = nullptr;

bool finished(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  bool done = std::string_view(text).starts_with("done ");
  if (done) std::printf("%s\n", text + 5);
  g_free(text);
  if (done) gtk_main_quit();
  return done;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (finished(webkit_javascript_result_get_js_value(result))) return;
  webkit_web_view_evaluate_javascript(
      view, "window.answered()", -1, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        if (JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), res, &err))
          g_object_unref(r);
        g_clear_error(&err);
      },
      nullptr);
}

gboolean onReplyMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
  if (finished(value)) return TRUE;
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

constexpr const char* kReplyPage = R"(<script>(async () => {
  const h = window.webkit.messageHandlers.floor, n = %d;
  await h.postMessage("[true,null]");
  const t0 = performance.now();
  for (let i = 0; i < n; i++) JSON.parse(await h.postMessage("[true,null]"));
  h.postMessage("done " + (performance.now() - t0));
})();</script>)";

constexpr const char* kScriptPage = R"(<script>(async () => {
  const h = window.webkit.messageHandlers.floor, n = %d;
  const once = () => new Promise(r => { window.answered = r; h.postMessage("call"); });
  await once();
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await once();
  h.postMessage("done " + (performance.now() - t0));
})();</script>)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webkit_floor reply|script N\n");
    return 2;
  }
  const bool reply = std::string_view(argv[1]) == "reply";
  const int n = std::atoi(argv[2]);
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (reply) {
    g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(onReplyMessage),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);
  } else {
    g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  }
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show_all(win);
  char page[1024];
  std::snprintf(page, sizeof page, reply ? kReplyPage : kScriptPage, n);
  webkit_web_view_load_html(view, page, nullptr);
  gtk_main();
  return 0;
}
