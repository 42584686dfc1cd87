// Where the flyout opens: the work-area corner nearest the pointer. Platform-neutral and pure.
#pragma once

namespace halvorn::tray {

struct Point {
  int X = 0, Y = 0;
};
struct Rect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The flyout's rectangle for the pointer at `cursor` on a monitor whose work area (the screen
// less the panels) is `work`, for a window at `dpi` (0 counts as 96; GTK's logical pixels are 96).
Rect FlyoutRect(Point cursor, Rect work, int dpi);

}  // namespace halvorn::tray
