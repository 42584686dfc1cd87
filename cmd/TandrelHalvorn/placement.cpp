#include "placement.h"

#include <algorithm>

namespace halvorn::tray {

Rect FlyoutRect(Point cursor, Rect work, int dpi) {
  double scale = (dpi == 0 ? 96 : dpi) / 96.0;
  int margin = static_cast<int>(12 * scale);
  int width = static_cast<int>(384 * scale);
  int height = std::min(work.Height - 2 * margin, static_cast<int>(600 * scale));
  int right = work.X + work.Width, bottom = work.Y + work.Height;
  Rect r{0, 0, width, height};
  r.X = cursor.X < (work.X + right) / 2 ? work.X + margin : right - width - margin;
  r.Y = cursor.Y < (work.Y + bottom) / 2 ? work.Y + margin : bottom - height - margin;
  return r;
}

}  // namespace halvorn::tray
