// The six tray icons, drawn from the mark at build time: one per state and taskbar theme, each
// at 16, 20, 24, 32, 40 and 48 pixels.
#pragma once

#include <cstddef>
#include <span>

#include "poll.h"

namespace halvorn::tray {

// One image as ARGB32, four bytes a pixel in network byte order (alpha first), rows top down.
struct IconImage {
  int Width = 0;
  int Height = 0;
  const unsigned char* Argb = nullptr;
  size_t Size = 0;
};

// The images of the icon for `state` on a dark or light taskbar, smallest first.
std::span<const IconImage> TrayIconImages(TrayState state, bool taskbarDark);

// Resource ids of the same icons in the Windows program: 101 + state * 2 + dark.
inline constexpr int TrayIconResource(TrayState state, bool taskbarDark) {
  return 101 + static_cast<int>(state) * 2 + (taskbarDark ? 1 : 0);
}

}  // namespace halvorn::tray
