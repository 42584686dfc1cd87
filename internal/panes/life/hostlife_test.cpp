#include "panes/life/hostlife.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/paths.h"

namespace halvorn::panes {
namespace {

TEST(Fnv1a32, KnownValues) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(copyName(1234, 5678),
            fmt::format("panehost-v1-{:08x}{}", fnv1a32("1234-5678"), paths::kExeSuffix));
}

TEST(UpgradeStep, ReplacesOnlyAnIdleOlderHost) {
  struct Case {
    const char* name;
    base::Result<HostFacts> facts;
    bool again;
    bool replaced;
  };
  const Case cases[] = {
      {"asking fails", std::unexpected(base::Error("dial: refused")), false, false},
      {"current version", HostFacts{1, 0}, false, false},
      {"newer version", HostFacts{2, 0}, false, false},
      {"older with windows", HostFacts{0, 2}, true, false},
      {"older and idle", HostFacts{0, 0}, false, true},
  };
  for (const auto& c : cases) {
    bool replaced = false;
    bool again = upgradeStep([&] { return c.facts; }, [&] { replaced = true; });
    EXPECT_EQ(again, c.again) << c.name;
    EXPECT_EQ(replaced, c.replaced) << c.name;
  }
}

}  // namespace
}  // namespace halvorn::panes
