// tray-host PAGE.html [flyout|agents]: shows one host of the tray program with that window's
// options, the real bridge table and bridge script, on the file's text assembled as the tray
// assembles its pages (the file takes the place of the window's page among the embedded files).
// SIGTERM ends it with exit 0.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <string>

#include "base/stdio.h"
#include "base/wholefile.h"
#include "logx/logx.h"
#include "views.h"

int main(int argc, char** argv) {
  using namespace halvorn;
  signal(SIGPIPE, SIG_IGN);
  std::string kind = argc > 2 ? argv[2] : "flyout";
  if (argc < 2 || (kind != "flyout" && kind != "agents")) {
    base::WriteStderr("usage: tray-host PAGE.html [flyout|agents]\n");
    return 2;
  }
  auto text = base::ReadWholeFile(argv[1]);
  if (!text) {
    base::WriteStderr(text.error().Message() + "\n");
    return 1;
  }
  logx::Quiet();
  tray::HostOptions opts = kind == "agents" ? tray::AgentsOptions() : tray::FlyoutOptions();
  tray::FileSet files = tray::WebFiles();
  files[opts.Page] = std::move(*text);
  tray::UsePageFiles(std::move(files));
  if (!tray::InitUI()) {
    base::WriteStderr("tray-host: no display\n");
    return 1;
  }
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // The tray's own openings: they start the host on this thread before the loop runs.
  if (kind == "agents") {
    tray::openAgents();
  } else {
    tray::toggleFlyout();
  }
  if (!tray::alive(kind == "agents" ? tray::agentsHost() : tray::flyoutHost())) return 1;
  gtk_main();
  return 0;
}
