// Finding the window a WindowTarget names, over whatever window records the caller holds.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "panes/client.h"

namespace halvorn::panes {

// What resolving a target reads of one window.
struct WindowKey {
  int64_t Index = 0;
  std::string_view PaneID;
  bool Hidden = false;
  bool Active = false;
};

// The index of the window `target` names among `windows`, given in index order; ErrNoWindow
// wrapped with the target's text when it names none.
base::Result<int64_t> ResolveTarget(std::span<const WindowKey> windows, const WindowTarget& target);

}  // namespace halvorn::panes
