#include <gtest/gtest.h>

#include "updater/updater.h"
#include "updater/versions.h"

namespace halvorn::updater {
namespace {

TEST(NewerTest, ComparesDottedNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool want;
  } cases[] = {
      {"1.0.2", "1.0.1", true},
      {"1.0.1", "1.0.1", false},
      {"1.0.0", "1.0.1", false},
      {"v1.1", "1.0.9", true},
      {"1.1", "v1.0.9", true},
      {"1.0", "1.0.0", false},
      {"1.0.0.1", "1.0", true},
      {"1.0.1-beta", "1.0.0", true},
      {"1.0.1+build7", "1.0.1", false},
      {"1.0.1", "1.0.1-rc1", false},
      {"1.10.0", "1.9.0", true},
      {"1.9.0", "1.10.0", false},
      {"2.0.0", "dev", false},
      {"2.0.0", "", false},
      {"1.0.x", "1.0.0", false},
      {"1.0.x", "1.0.1", false},
      {"vv2", "1", false},
      {"2", "1.999", true},
      {"99999999999999999999.0", "1.0", false},
      {"", "1.0", false},
      {"0.0.1", "0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Newer(c.candidate, c.current), c.want) << c.candidate << " over " << c.current;
  }
}

TEST(MatchFileVersionTest, TheFourNumbersAgainstTheFeedsVersion) {
  struct Case {
    const char* file;
    const char* feed;
    bool same;
  } cases[] = {
      {"1.0.2.0", "1.0.2", true},  {"1.0.2.0", "v1.0.2-beta", true}, {"1.0.2.1", "1.0.2", false},
      {"1.0.0.0", "9.9.9", false}, {"1.10.0.0", "1.1.0", false},
  };
  for (const auto& c : cases) {
    auto st = MatchFileVersion(c.file, c.feed);
    EXPECT_EQ(st.has_value(), c.same) << c.file << " for " << c.feed;
    if (!c.same) {
      EXPECT_EQ(st.error().Message(), std::string("install: the installer is version ") + c.file +
                                          ", not " + c.feed + " as the feed says");
    }
  }
}

}  // namespace
}  // namespace halvorn::updater
