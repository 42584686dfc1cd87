#include "panes/target.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

TEST(ResolveTarget, NamesTheWindowTheCallerMeans) {
  // Window 1 is hidden and active, so the session's current one is the first visible.
  const WindowKey hiddenActive[] = {
      {0, "%4", false, false}, {1, "%5", true, true}, {3, "%7", false, false}};
  const WindowKey visibleActive[] = {{0, "%4", false, false}, {3, "%7", false, true}};
  const WindowKey allHidden[] = {{2, "%6", true, false}};
  struct Case {
    std::span<const WindowKey> windows;
    WindowTarget target;
    std::optional<int64_t> want;
    std::string err;
  } cases[] = {
      {hiddenActive, {3, ""}, 3, ""},
      {hiddenActive, {1, ""}, 1, ""},
      {hiddenActive, {2, ""}, std::nullopt, "can't find window: 2"},
      {hiddenActive, {3, "%7"}, 3, ""},
      {hiddenActive, {3, "%4"}, std::nullopt, "can't find window: 3.%4"},
      {hiddenActive, {std::nullopt, "%5"}, 1, ""},
      {hiddenActive, {std::nullopt, "%9"}, std::nullopt, "can't find window: %9"},
      {hiddenActive, {}, 0, ""},
      {visibleActive, {}, 3, ""},
      {allHidden, {}, std::nullopt, "can't find window: current"},
      {{}, {}, std::nullopt, "can't find window: current"},
  };
  for (const auto& c : cases) {
    std::string name =
        (c.target.Index ? std::to_string(*c.target.Index) : "-") + " " + c.target.PaneID;
    auto got = ResolveTarget(c.windows, c.target);
    if (c.want) {
      ASSERT_TRUE(got) << name << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << name;
    } else {
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error().Message(), c.err) << name;
      EXPECT_TRUE(got.error().Is(ErrNoWindow)) << name;
    }
  }
}

}  // namespace
}  // namespace halvorn::panes
