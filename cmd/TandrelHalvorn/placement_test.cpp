#include "placement.h"

#include <gtest/gtest.h>

namespace halvorn::tray {
namespace {

TEST(FlyoutRect, OpensInTheCornerNearestThePointer) {
  struct Case {
    const char* name;
    Point cursor;
    Rect work;
    int dpi;
    Rect want;
  } cases[] = {
      {"lower right, 96 dpi", {1800, 1000}, {0, 0, 1920, 1040}, 96, {1524, 428, 384, 600}},
      {"lower right, 144 dpi", {1800, 1000}, {0, 0, 1920, 1040}, 144, {1326, 122, 576, 900}},
      {"dpi 0 counts as 96", {1800, 1000}, {0, 0, 1920, 1040}, 0, {1524, 428, 384, 600}},
      {"upper left", {10, 10}, {0, 0, 1920, 1040}, 96, {12, 12, 384, 600}},
      {"panel on top", {1900, 5}, {0, 40, 1920, 1040}, 96, {1524, 52, 384, 600}},
      {"low work area", {1800, 400}, {0, 0, 1920, 500}, 96, {1524, 12, 384, 476}},
      {"centre counts as lower right", {960, 520}, {0, 0, 1920, 1040}, 96, {1524, 428, 384, 600}},
      {"second monitor", {2000, 100}, {1920, 0, 1280, 1024}, 96, {1932, 12, 384, 600}},
  };
  for (const auto& c : cases) {
    Rect r = FlyoutRect(c.cursor, c.work, c.dpi);
    EXPECT_EQ((std::tuple{r.X, r.Y, r.Width, r.Height}),
              (std::tuple{c.want.X, c.want.Y, c.want.Width, c.want.Height}))
        << c.name;
  }
}

}  // namespace
}  // namespace halvorn::tray
