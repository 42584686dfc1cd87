#include "shims/tmux/glob.h"

#include <gtest/gtest.h>

namespace halvorn::shims {
namespace {

struct GlobCase {
  std::string pattern, name;
  bool want;
};

TEST(Glob, MatchesWholeNamesWithoutCrossingSlashes) {
  const GlobCase cases[] = {
      {"*.txt", "notes.txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"*b", "x/ab", false},
      {"*/*b", "x/ab", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a*", "a/b", false},
      {"*", "", true},
      {"*", "a/", false},
      {"b*h", "bench", true},
      {"b*h", "build", false},
      {"*a*b*c", "xaybzc", true},
      {"*a*b", "aab", true},
      {"a*b*c", "abcbc", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[/]", "/", true},
      {"[\\]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[é]", "é", true},
      {"?", "é", true},
      {"caf\xc3\xa9", "caf\xc3\xa9", true},
      {"x", "X", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(globMatch(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
  }
}

TEST(Glob, MalformedPatternsMatchNothing) {
  for (std::string p : {"[", "a[", "[]", "[^]", "a\\", "[a-]", "[-a]", "[a", "ab[c", "*[z"}) {
    EXPECT_FALSE(globMatch(p, p)) << p;
    EXPECT_FALSE(globMatch(p, "a")) << p;
  }
  // A malformed part after a star that would otherwise match still spoils the pattern.
  EXPECT_FALSE(globMatch("a*[", "ab"));
}

TEST(Glob, HostileStarsStayFast) {
  std::string name(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_FALSE(globMatch(pattern, name));
}

}  // namespace
}  // namespace halvorn::shims
