// A host: one top-level window of the tray program showing one embedded page, whose script
// calls native functions through a promise-based bridge. On Linux every host lives on the one
// GTK main thread (WebKitGTK); on Windows each host has a thread of its own (WebView2).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge_call.h"

namespace halvorn::tray {

struct HostOptions {
  std::string Title;
  int32_t Width = 0, Height = 0;  // in 96-dpi units
  int32_t MinW = 0, MinH = 0;     // applied only when MinW > 0
  bool Popup = false;             // borderless topmost panel instead of a framed window
  bool HideOnDeactivate = false;
  uint32_t Backdrop = 0;  // system backdrop kind (Windows 11)
  std::string Page;       // "flyout.html"
};

class Host;  // defined by the platform's host file
using HostPtr = std::shared_ptr<Host>;

// Show commands, as Win32 numbers them.
inline constexpr int kShow = 5;
inline constexpr int kRestore = 9;

// Creates the window and its browser and loads the page; blocks until they exist or failed.
// Callable from any task. Failures read "CreateWindowEx: ..." and "WebView2 isn't available
// (install the Microsoft Edge WebView2 Runtime)", or are the page's error.
base::Result<HostPtr> startHost(Handlers handlers, HostOptions opts);

// Queues `fn` for the host's UI thread; never blocks, never loses or reorders work. Work for a
// host whose window has gone is dropped.
void dispatch(const HostPtr& h, std::function<void()> fn);

// The host exists, its window has not been destroyed.
bool alive(const HostPtr& h);
// Its window is shown (callable from any task).
bool visible(const HostPtr& h);

// UI thread only.
void show(Host& h, int command);
void hide(Host& h);
// Moves the window to `FlyoutRect` for the pointer's monitor and keeps it above the others.
void placeFlyout(Host& h);
void bringToFront(Host& h);
void runScript(Host& h, const std::string& script);

// The bridge script of the host's handlers (installed in every document it shows).
std::string bridgeScript(const Host& h);

// Writes a PNG of what the screen shows in the host's window rectangle (mode 0666 less the
// umask). The error is the text for standard error; a file that cannot be created reads "".
base::Status writeShot(const HostPtr& h, const std::string& file);

// Opens the desktop for windows; false without a display.
bool InitUI();
// Runs `body` on a task of its own while this thread serves the windows, and returns its result
// once it has ended (on Windows, where hosts have threads of their own, it runs right here).
int RunUI(std::function<int()> body);
// Ends RunUI's and RunTray's loop (any thread).
void QuitUI();

}  // namespace halvorn::tray
