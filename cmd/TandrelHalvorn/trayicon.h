// The notification-area component: an icon with a tooltip, a left-click action and a menu.
// Windows: Shell_NotifyIconW. Linux: a StatusNotifierItem on the session bus with its menu
// served through dbusmenu, registered with the panel's watcher whenever one appears.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "poll.h"

namespace halvorn::tray {

struct TrayCallbacks {
  std::function<void()> Activate;     // left click; on the component's thread
  std::function<void(int)> MenuItem;  // the index in the menu of the clicked item; likewise
};

// Shows the component with `menu` (labels top to bottom, "" for a separator), calls `onReady`
// and serves it on this thread until QuitUI.
void RunTray(const std::vector<std::string>& menu, TrayCallbacks callbacks,
             const std::function<void()>& onReady);

// Any thread.
void SetTrayIcon(TrayState state, bool taskbarDark);
void SetTrayTooltip(const std::string& text);

}  // namespace halvorn::tray
