// The GTK host, shared by the Linux host and capture files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "base/context.h"
#include "host.h"

namespace halvorn::tray {

class Host {
 public:
  HostOptions opts;
  Handlers handlers;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  base::Signal closed;
  std::atomic<bool> shown{false};
  // Set just before the host's own load: the one navigation the view may make.
  bool ownLoad = false;
  std::string script;        // the bridge script
  std::weak_ptr<Host> weak;  // this host, for the tasks its calls start
  HostPtr self;              // keeps the host while its window exists
};

}  // namespace halvorn::tray
