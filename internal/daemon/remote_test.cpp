#include "daemon/remote.h"

#include <gtest/gtest.h>

#include "panes/fake_test.h"

namespace halvorn::daemon {
namespace {

TEST(PaneWindow, FindsTheWindowOfAPaneHiddenOnesIncluded) {
  panes::testing::FakePanes host;
  host.AddWindow("a", "/w").PaneID = "%1";
  auto& hidden = host.AddWindow("b", "/w");
  hidden.PaneID = "%7";
  hidden.Hidden = true;
  auto connect = host.Connector();

  struct Case {
    std::string pane;
    std::optional<int> index;
  };
  for (const auto& c : std::vector<Case>{{"%1", 0}, {"%7", 1}, {"%9", std::nullopt}}) {
    auto got = paneWindowOn(connect, c.pane);
    ASSERT_EQ(got.has_value(), c.index.has_value()) << c.pane;
    if (c.index) {
      EXPECT_EQ(*got, *c.index) << c.pane;
    }
  }
  EXPECT_EQ(host.connects, host.closes);
}

TEST(PaneWindow, ReportsAPaneHostThatIsDown) {
  panes::testing::FakePanes host;
  host.down = true;
  EXPECT_FALSE(paneWindowOn(host.Connector(), "%1").has_value());
}

}  // namespace
}  // namespace halvorn::daemon
