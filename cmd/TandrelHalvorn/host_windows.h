// The Win32 host, shared by the Windows host and capture files. Windows build only.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "base/context.h"
#include "host.h"
#include "webview2.h"

namespace halvorn::tray {

class Host {
 public:
  HostOptions opts;
  Handlers handlers;
  HWND hwnd = nullptr;
  DWORD thread = 0;  // the host's UI thread
  double scale = 1;
  wv2::ICoreWebView2Controller* controller = nullptr;
  wv2::ICoreWebView2* webview = nullptr;
  std::mutex mu;  // guards queue
  std::deque<std::function<void()>> queue;
  base::Signal closed;
  bool ownLoad = false;        // the next navigation is the host's own page
  bool focusOnCreate = false;  // activated before the control existed
  std::string script;
  HostPtr self;  // keeps the host while its thread runs
};

}  // namespace halvorn::tray
