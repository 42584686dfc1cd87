#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vpath/vpath.h"
#include "vpath/want_test.h"

namespace halvorn::vpath {
namespace {

const Mapper kWin{R"(C:\Users\u1)", R"(C:\Users\u1\AppData\Local\Temp)", true};

using testing::expectResult;
using testing::kNetwork;
using testing::kNoCounterpart;
using testing::Want;

TEST(WinClean, Normalises) {
  const std::map<std::string, std::string> cases = {
      {"c:/Users//u1/", R"(C:\Users\u1)"},
      {"d:", R"(D:\)"},
      {R"(\\?\C:\x)", R"(C:\x)"},
      {R"(\??\d:\x\)", R"(D:\x)"},
      {R"(\\?\UNC\srv\share)", R"(\\srv\share)"},
      {R"(\??\UNC\srv\share\)", R"(\\srv\share\)"},
      {"//srv//share/", R"(\\srv\share)"},
      {R"(\\\\srv)", R"(\\srv)"},
      {R"(C:\\\)", R"(C:\)"},
      {"c:x", "C:x"},
      {"relative/a/", R"(relative\a)"},
      {R"(C:\a\.\..\b)", R"(C:\a\.\..\b)"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WinClean(in), want) << in;
}

TEST(WindowsRules, ToVirtual) {
  const std::vector<std::pair<std::string, Want>> cases = {
      {R"(C:\Users\u1)", {"/home/ubuntu"}},
      {R"(C:\Users\u1\)", {"/home/ubuntu"}},
      {"c:/users/u1/src/x.txt", {"/home/ubuntu/src/x.txt"}},
      {R"(C:\USERS\U1\Src)", {"/home/ubuntu/Src"}},
      {R"(C:\Users\u12)", {"/c/Users/u12"}},
      {R"(D:\)", {"/d"}},
      {"d:", {"/d"}},
      {R"(D:\data\a.txt)", {"/d/data/a.txt"}},
      {R"(\\?\D:\data)", {"/d/data"}},
      {R"(C:\Users\u1\AppData\Local\Temp\x)", {"/home/ubuntu/AppData/Local/Temp/x"}},
      {"", {""}},
      {R"(\\server\share\x)", kNetwork},
      {R"(\\?\UNC\server\share)", kNetwork},
      {"//server/share", kNetwork},
      {R"(relative\path)", kNoCounterpart},
      {"C:x", kNoCounterpart},
      {"/x", kNoCounterpart},
      {R"(\\.\pipe)", kNetwork},
  };
  for (const auto& [in, want] : cases) expectResult(kWin.ToVirtual(in), want, in);
}

TEST(WindowsRules, TempOutsideHomeAndUnicodeHome) {
  const Mapper m{R"(C:\Users\Ärger)", R"(D:\tmp\)", true};
  const std::vector<std::pair<std::string, Want>> cases = {
      {R"(c:\users\ärger\x)", {"/home/ubuntu/x"}},
      {R"(C:\USERS\ÄRGER)", {"/home/ubuntu"}},
      {R"(C:\Users\Ärgerlich)", {"/c/Users/Ärgerlich"}},
      {R"(D:\TMP\a\b)", {"/tmp/a/b"}},
      {R"(D:\tmp)", {"/tmp"}},
      {R"(D:\tmpx)", {"/d/tmpx"}},
  };
  for (const auto& [in, want] : cases) expectResult(m.ToVirtual(in), want, in);
  EXPECT_EQ(m.MustVirtual("relative"), "relative");
  EXPECT_EQ(m.MustVirtual(R"(D:\tmp\q)"), "/tmp/q");
}

TEST(WindowsRules, ToReal) {
  const std::vector<std::pair<std::string, Want>> cases = {
      {"/c", {R"(C:\)"}},
      {"/c/", {R"(C:\)"}},
      {"/c/Windows/", {R"(C:\Windows)"}},
      {"/D/x", {R"(D:\x)"}},
      {"/cx", kNoCounterpart},
      {"~", {R"(C:\Users\u1)"}},
      {"", {R"(C:\Users\u1)"}},
      {"~/a/b", {R"(C:\Users\u1\a\b)"}},
      {"/home/ubuntu", {R"(C:\Users\u1)"}},
      {"/home/ubuntu/", {R"(C:\Users\u1)"}},
      {"/home/ubuntu/a/../b//c/", {R"(C:\Users\u1\a\..\b\\c)"}},
      {"/home/ubuntuX", kNoCounterpart},
      {"src/app", {R"(C:\Users\u1\src\app)"}},
      {"//srv/share", kNetwork},
      {R"(\\srv\share)", kNetwork},
      {"/tmp", {R"(C:\Users\u1\AppData\Local\Temp)"}},
      {"/tmp/x", {R"(C:\Users\u1\AppData\Local\Temp\x)"}},
      {"/tmpx", kNoCounterpart},
      {"c:/x//y/", {R"(C:\x\y)"}},
      {"/", kNoCounterpart},
      {"/usr/bin", kNoCounterpart},
  };
  for (const auto& [in, want] : cases) expectResult(kWin.ToReal(in), want, in);
}

TEST(WindowsRules, TempRoundTripGoesThroughTheHome) {
  auto real = kWin.ToReal("/tmp/x");
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, R"(C:\Users\u1\AppData\Local\Temp\x)");
  auto back = kWin.ToVirtual(*real);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "/home/ubuntu/AppData/Local/Temp/x");
  const Mapper noTemp{R"(C:\Users\u1)", "", true};
  EXPECT_TRUE(noTemp.ToReal("/tmp/x").error().Is(ErrNoCounterpart));
}

TEST(WindowsRules, MSYSHome) {
  const std::map<std::string, std::string> cases = {
      {R"(C:\Users\u1)", "/c/Users/u1"},
      {"c:/Users/u1/", "/c/Users/u1"},
      {"D:", "/d"},
      {R"(\\srv\home)", "//srv/home"},
      {"", ""},
  };
  for (const auto& [home, want] : cases)
    EXPECT_EQ((Mapper{home, "", true}.MSYSHome()), want) << home;
}

}  // namespace
}  // namespace halvorn::vpath
