#include <gtest/gtest.h>

#include "worktrees/worktrees.h"

namespace halvorn::worktrees {
namespace {

TEST(Slug, KeepsLettersAndNumbersOfAnyScript) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"Fix: the Login page!!", "fix-the-login-page"},
      {"!!!", "worktree"},
      {"", "worktree"},
      {"Café au lait", "café-au-lait"},
      {"ÉCOLE Ünïcode", "école-ünïcode"},
      {"--a__b--", "a-b"},
      {"Задача №5", "задача-5"},
      {"٣ apples", "٣-apples"},
      {"bad \xff byte", "bad-byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(Slug(c.text), c.want) << c.text;
}

TEST(Slug, CutsToFortyCharactersAndTrimsTheCutEdge) {
  EXPECT_EQ(Slug(std::string(60, 'a')), std::string(40, 'a'));
  // The 40th character is the dash between the words, so it goes after the cut.
  EXPECT_EQ(Slug(std::string(39, 'b') + " tail"), std::string(39, 'b'));
  // Characters, not bytes: forty two-byte letters stay whole.
  std::string e;
  for (int i = 0; i < 45; ++i) e += "é";
  std::string want;
  for (int i = 0; i < 40; ++i) want += "é";
  EXPECT_EQ(Slug(e), want);
}

TEST(IsSafeBranchName, AcceptsOrdinaryNamesAndRefusesWhatGitCouldMisread) {
  for (std::string_view ok :
       {"main", "feature/x-1", "wt/fix-2", "v1.2", "a@b", "release/2024.01"}) {
    EXPECT_TRUE(IsSafeBranchName(ok)) << ok;
  }
  std::string_view refused[] = {
      "",       "-x",   "/a",  "@",        "a..b",  "a//b", "a/",    "a.",
      "a.lock", "a/.b", ".a",  "x.lock/y", "a b",   "a~1",  "a^",    "a:b",
      "a?",     "a*",   "a[b", "a\\b",     "a@{1}", "a\tb", "a\x7f", "a\nb",
  };
  for (std::string_view bad : refused) EXPECT_FALSE(IsSafeBranchName(bad)) << bad;
  EXPECT_TRUE(IsSafeBranchName(std::string(255, 'n')));
  EXPECT_FALSE(IsSafeBranchName(std::string(256, 'n')));
}

}  // namespace
}  // namespace halvorn::worktrees
