#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

const Mapper kWin{R"(C:\Users\u1)", R"(C:\Users\u1\AppData\Local\Temp)", true};

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(MapTextToReal, RewritesVirtualHomePaths) {
  const Cases cases = {
      {"cd /home/ubuntu/proj && ls /home/ubuntu", R"(cd C:\Users\u1\proj && ls C:\Users\u1)"},
      {"/home/ubuntus and /home/ubuntuX/y", "/home/ubuntus and /home/ubuntuX/y"},
      {"see (/home/ubuntu/a/b), '/home/ubuntu/c d'", R"(see (C:\Users\u1\a\b), 'C:\Users\u1\c d')"},
      {"x=/home/ubuntu;y=\"/home/ubuntu/q\"", R"(x=C:\Users\u1;y="C:\Users\u1\q")"},
      {"/home/ubuntu:/x", "/home/ubuntu:/x"},
      {"a|/home/ubuntu/p|b", R"(a|C:\Users\u1\p|b)"},
      {"`/home/ubuntu/t`\n/home/ubuntu/u\t<x>", "`C:\\Users\\u1\\t`\nC:\\Users\\u1\\u\t<x>"},
      {"/HOME/UBUNTU/x", "/HOME/UBUNTU/x"},
      {"no paths here", "no paths here"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(kWin.MapTextToReal(in), want) << in;
}

TEST(MapOutput, RewritesEverySpellingOfTheHome) {
  const Cases cases = {
      {R"(error in C:\USERS\U1\proj\readme.txt: line 3)",
       "error in /home/ubuntu/proj/readme.txt: line 3"},
      {R"(C:\Users\u12\x)", R"(C:\Users\u12\x)"},
      {"/c/Users/u1/a b", "/home/ubuntu/a b"},
      {"C:/Users/u1/x", "/home/ubuntu/x"},
      {"/C/users/U1", "/home/ubuntu"},
      {R"(C:\Users\u1:)", "/home/ubuntu:"},
      {R"(cp C:\Users\u1\a /c/Users/u1/b C:/Users/u1)",
       "cp /home/ubuntu/a /home/ubuntu/b /home/ubuntu"},
      {R"("C:\Users\u1\x y\z" 'c:\users\u1')", R"("/home/ubuntu/x y\z" '/home/ubuntu')"},
      {R"(C:\Users\u1x C:\Users\u1)", R"(C:\Users\u1x /home/ubuntu)"},
      {"nothing", "nothing"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(kWin.MapOutput(in), want) << in;
}

TEST(MapOutput, UnicodeHomeFoldsCase) {
  const Mapper m{R"(C:\Users\Ärger)", "", true};
  EXPECT_EQ(m.MapOutput(R"(at c:\users\ärger\x and C:\USERS\ÄRGER)"),
            "at /home/ubuntu/x and /home/ubuntu");
  // Lower-casing "İ" changes its length, so this text is searched exactly.
  EXPECT_EQ(m.MapOutput(R"(İ c:\users\ärger\x C:\Users\Ärger\y)"),
            R"(İ c:\users\ärger\x /home/ubuntu/y)");
}

TEST(MapOutput, LongOutputWithManyHomes) {
  std::string in, want;
  for (int i = 0; i < 20000; ++i) {
    in += (i % 2 ? R"(C:\USERS\u1\f)" : "/c/users/U1/f") + std::to_string(i) + " ";
    want += "/home/ubuntu/f" + std::to_string(i) + " ";
  }
  EXPECT_EQ(kWin.MapOutput(in), want);
}

TEST(IndexFold, FoldsOrFallsBackToExact) {
  struct Case {
    std::string s, sub;
    size_t want;
  };
  const size_t npos = std::string::npos;
  const std::vector<Case> cases = {
      {"abc", "", npos},
      {"", "a", npos},
      {"xxABC", "abc", 2},
      {"xxÄBC", "äbc", 2},
      {"Straße", "SS", npos},
      {"İx", "x", 2},
      {"İX", "x", npos},
      {"\xff"
       "ABC",
       "abc", npos},
      {"\xff"
       "abc",
       "abc", 1},
      {"\xe2\x84\xaa", "k", npos},  // the Kelvin sign lower-cases to one byte
  };
  for (const auto& c : cases) EXPECT_EQ(IndexFold(c.s, c.sub), c.want) << c.s << " / " << c.sub;
}

}  // namespace
}  // namespace halvorn::vpath
