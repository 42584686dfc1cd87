#include "panes/wire/prefixfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorn::panes {
namespace {

TEST(PrefixFilter, HandlesCbAcrossAndWithinReads) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> sends;  // one per read
    int detachAt;                    // index of the read that detaches, -1 for none
  };
  const Case cases[] = {
      {"plain bytes pass", {"ls\r"}, {"ls\r"}, -1},
      {"C-b d detaches",
       {"\x02"
        "d"},
       {""},
       0},
      {"C-b C-b types one C-b", {"\x02\x02"}, {"\x02"}, -1},
      {"C-b x sends both", {"\x02x"}, {"\x02x"}, -1},
      {"prefix carries to the next read", {"ab\x02", "dzz"}, {"ab", ""}, 1},
      {"bytes before C-b d are sent, after it dropped",
       {"echo\x02"
        "dtail"},
       {"echo"},
       0},
      {"C-b C-c reaches the window", {"\x02\x03"}, {"\x02\x03"}, -1},
      {"a lone d is a d", {"d"}, {"d"}, -1},
  };
  for (const auto& c : cases) {
    PrefixFilter f;
    int detached = -1;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      auto p = f.Feed(c.reads[i]);
      EXPECT_EQ(p.send, c.sends[i]) << c.name << " read " << i;
      if (p.detach) {
        detached = static_cast<int>(i);
        break;
      }
    }
    EXPECT_EQ(detached, c.detachAt) << c.name;
  }
}

}  // namespace
}  // namespace halvorn::panes
