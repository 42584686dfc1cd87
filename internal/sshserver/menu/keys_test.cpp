#include "sshserver/menu/keys.h"

#include <gtest/gtest.h>

#include "sshserver/menu/fakes_test.h"

namespace halvorn::sshserver {
namespace {

using testing::window;

TEST(Keys, EscapeSequencesAreOneTokenOnlyWithinAChunk) {
  struct Case {
    std::string chunk;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {}},
      {"jk", {"j", "k"}},
      {"\x1b[A", {"\x1b[A"}},
      {"\x1bOBx\x1b[C", {"\x1bOB", "x", "\x1b[C"}},
      {"\x1b[", {"\x1b", "["}},        // cut short by the chunk's end
      {"\x1bxA", {"\x1b", "x", "A"}},  // neither "[" nor "O"
      {"\x1b\x1b[A", {"\x1b", "\x1b[A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.chunk), c.want) << c.chunk;
}

TEST(ApplyKeys, MovesChoosesAndQuits) {
  // Positions 0..3 hold the windows with indices 0, 3, 5 and 12.
  std::vector<panes::Window> four = {window(0, "a"), window(3, "b"), window(5, "c"),
                                     window(12, "d")};
  struct Case {
    std::vector<panes::Window> windows;
    int sel;
    std::vector<std::string> chunks;  // applied in turn, `sel` carried
    int wantSel;
    std::optional<int64_t> wantChosen;  // of the last chunk
    bool wantQuit;
  } cases[] = {
      {four, 0, {"j"}, 1, {}, false},
      {four, 0, {"jjjjjj"}, 3, {}, false},
      {four, 0, {"k\x1b[A\x1bOA"}, 0, {}, false},
      {four, 3, {"\x1b[A"}, 2, {}, false},
      {four, 0, {"\x1b[B\x1bOB"}, 2, {}, false},
      {four, 0, {"\x1b", "[B"}, 0, {}, false},  // split: three keys that do nothing
      {four, 0, {"j\r"}, 1, 3, false},
      {four, 0, {"\rj"}, 1, 0, false},    // moves after Enter keep the choice
      {four, 0, {"\rj\n"}, 1, 3, false},  // a later Enter wins
      {four, 0, {"5"}, 2, {}, false},     // by index, not by position
      {four, 0, {"3\r"}, 1, 3, false},
      {four, 2, {"7"}, 2, {}, false},       // no window 7
      {four, 0, {"1", "2"}, 0, {}, false},  // index 12 takes no digits
      {four, 0, {"jq\rj"}, 1, {}, true},    // nothing after "q" counts
      {four, 0, {"\r\x03"}, 0, 0, true},
      {four, 0, {"\x04"}, 0, {}, true},
      {{}, 0, {"jjk\r\x1b[B"}, 0, {}, false},  // no windows: nothing to move to or choose
  };
  for (const auto& c : cases) {
    int sel = c.sel;
    MenuKeys got;
    for (const auto& chunk : c.chunks) {
      got = ApplyKeys(chunk, c.windows, sel);
      sel = got.sel;
    }
    std::string name = ::testing::PrintToString(c.chunks);
    EXPECT_EQ(got.sel, c.wantSel) << name;
    EXPECT_EQ(got.chosen, c.wantChosen) << name;
    EXPECT_EQ(got.quit, c.wantQuit) << name;
  }
}

TEST(PrefixKey, TranslatesCtrlBAcrossChunks) {
  struct Step {
    std::string out;
    bool detach;
    bool operator==(const Step&) const = default;
  };
  struct Case {
    std::vector<std::string> chunks;
    std::vector<Step> want;
    bool wantArmed;
  } cases[] = {
      {{"plain"}, {{"plain", false}}, false},
      {{"\x02\x02"}, {{"\x02", false}}, false},
      {{"\x02x"}, {{"\x02x", false}}, false},
      {{"\x02"}, {{"", false}}, true},
      {{"ab\x02", "d"}, {{"ab", false}, {"", true}}, false},
      {{"ab\x02"
        "dzz"},
       {{"ab", true}},
       false},  // the rest of the chunk is dropped
      {{"x\x02\x02"
        "d"},
       {{"x\x02"
         "d",
         false}},
       false},
      {{"\x02",
        "\x02"
        "d"},
       {{"", false},
        {"\x02"
         "d",
         false}},
       false},
      {{"\x02", "\x02", "\x02"}, {{"", false}, {"\x02", false}, {"", false}}, true},
      {{"d\x02"
        "D"},
       {{"d\x02"
         "D",
         false}},
       false},
  };
  for (const auto& c : cases) {
    PrefixKey p;
    std::vector<Step> got;
    for (const auto& chunk : c.chunks) {
      auto s = p.Feed(chunk);
      got.push_back({s.out, s.detach});
    }
    std::string name = ::testing::PrintToString(c.chunks);
    EXPECT_EQ(got.size(), c.want.size()) << name;
    for (size_t i = 0; i < std::min(got.size(), c.want.size()); ++i) {
      EXPECT_EQ(got[i].out, c.want[i].out) << name << " chunk " << i;
      EXPECT_EQ(got[i].detach, c.want[i].detach) << name << " chunk " << i;
    }
    EXPECT_EQ(p.Armed(), c.wantArmed) << name;
  }
}

}  // namespace
}  // namespace halvorn::sshserver
