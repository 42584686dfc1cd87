// What the tray icon shows, read from the daemon's status and state documents.
#pragma once

#include <string>

#include "base/json.h"

namespace halvorn::tray {

enum TrayState { trayIdle = 0, trayAttached = 1, trayNeedsYou = 2 };

struct TrayView {
  TrayState State = trayIdle;
  std::string Tooltip;
};

// The view from GET /halvorn/status (its status code and object) and, when that answered 200,
// GET /state's object.
TrayView ReadTrayView(int statusCode, const base::Json& status, const base::Json& state);

// The text form of (state, taskbar dark, tooltip) the poll compares with its memory.
std::string PollTriple(const TrayView& view, bool taskbarDark);

}  // namespace halvorn::tray
