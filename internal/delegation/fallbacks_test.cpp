#include "delegation/fallbacks.h"

#include <gtest/gtest.h>

#include "base/fakestream_test.h"

namespace halvorn::delegation {
namespace {

TEST(Fallbacks, KickPrefersAHeldCallThenTheOldest) {
  struct Case {
    std::string name;
    std::vector<int> added;
    std::vector<int> held;
    std::vector<int> released;
    std::vector<int> removed;
    std::vector<int> kicks;  // -1: none
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, {}, {-1}},
      {"oldest first", {0, 1, 2}, {}, {}, {}, {0, 1, 2, -1}},
      {"holding first", {0, 1, 2}, {2, 1}, {}, {}, {2, 1, 0, -1}},
      {"held twice counts once", {0, 1}, {1, 1}, {}, {}, {1, 0, -1}},
      {"released is plain again", {0, 1}, {1}, {1}, {}, {0, 1, -1}},
      {"only served streams hold", {0}, {1}, {}, {}, {0, -1}},
      {"removed leaves both lists", {0, 1}, {1}, {}, {1}, {0, -1}},
  };
  std::vector<std::shared_ptr<base::Watched>> s;
  for (int i = 0; i < 3; ++i)
    s.push_back(base::Watch(std::make_unique<base::testing::FakeStream>()));
  for (const auto& c : cases) {
    Fallbacks fb;
    for (int i : c.added) fb.add(s[i]);
    for (int i : c.held) fb.hold(s[i]);
    for (int i : c.released) fb.release(s[i]);
    for (int i : c.removed) fb.remove(s[i]);
    std::vector<int> kicks;
    for (size_t k = 0; k < c.kicks.size(); ++k) {
      auto got = fb.kick();
      int index = -1;
      for (int i = 0; i < 3; ++i) {
        if (got == s[i]) index = i;
      }
      kicks.push_back(index);
      if (got) {
        EXPECT_TRUE(fb.kicked(got)) << c.name;
      }
    }
    EXPECT_EQ(kicks, c.kicks) << c.name;
  }
}

TEST(Fallbacks, KickedMeansNoLongerServed) {
  auto a = base::Watch(std::make_unique<base::testing::FakeStream>());
  Fallbacks fb;
  EXPECT_TRUE(fb.kicked(a));
  fb.add(a);
  EXPECT_FALSE(fb.kicked(a));
  fb.hold(a);
  fb.release(a);
  EXPECT_FALSE(fb.kicked(a)) << "releasing a held call keeps the stream served";
  fb.remove(a);
  EXPECT_TRUE(fb.kicked(a));
}

}  // namespace
}  // namespace halvorn::delegation
