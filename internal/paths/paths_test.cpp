#include "paths/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvorn::paths {
namespace {

constexpr Style kPosix = Style::kPosix;
constexpr Style kWindows = Style::kWindows;

TEST(Clean, ResolvesLexically) {
  struct Case {
    Style style;
    std::string in, want;
  };
  const Case cases[] = {
      {kPosix, "", "."},
      {kPosix, "/", "/"},
      {kPosix, "a/b", "a/b"},
      {kPosix, "a//b/", "a/b"},
      {kPosix, "/a/./b/../c", "/a/c"},
      {kPosix, "/../a", "/a"},
      {kPosix, "../../a", "../../a"},
      {kPosix, "a/../..", ".."},
      {kPosix, "./", "."},
      {kPosix, R"(a\b)", R"(a\b)"},
      {kWindows, "", "."},
      {kWindows, "C:/Users//u/./x/../y", R"(C:\Users\u\y)"},
      {kWindows, R"(C:\)", R"(C:\)"},
      {kWindows, R"(C:\..\a)", R"(C:\a)"},
      {kWindows, "C:", "C:."},
      {kWindows, "c:a\\..\\..", "c:.."},
      {kWindows, R"(\\host\share\a\..\b\)", R"(\\host\share\b)"},
      {kWindows, R"(\\host\share)", R"(\\host\share)"},
      {kWindows, "//host/share/x", R"(\\host\share\x)"},
      {kWindows, R"(\a\\b)", R"(\a\b)"},
      {kWindows, R"(a\b\..\..\..)", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in, c.style), c.want) << c.in;
}

TEST(BaseAndDir, SplitOffTheLastElement) {
  struct Case {
    Style style;
    std::string in, base, dir;
  };
  const Case cases[] = {
      {kPosix, "", ".", "."},
      {kPosix, "/", "/", "/"},
      {kPosix, "//", "/", "/"},
      {kPosix, "a", "a", "."},
      {kPosix, "/a/b", "b", "/a"},
      {kPosix, "/a/b/", "b", "/a/b"},
      {kPosix, "a//b", "b", "a"},
      {kPosix, "/a/./b", "b", "/a"},
      {kPosix, R"(a\b)", R"(a\b)", "."},
      {kWindows, "", ".", "."},
      {kWindows, R"(C:\Git\usr\bin)", "bin", R"(C:\Git\usr)"},
      {kWindows, "C:/Git/bin/bash.exe", "bash.exe", R"(C:\Git\bin)"},
      {kWindows, R"(C:\x)", "x", R"(C:\)"},
      {kWindows, R"(C:\)", R"(\)", R"(C:\)"},
      {kWindows, "C:x", "x", "C:."},
      {kWindows, R"(C:\a\\b\)", "b", R"(C:\a\b)"},
      {kWindows, R"(\\host\share\x)", "x", R"(\\host\share\)"},
      {kWindows, R"(\\host\share)", R"(\)", R"(\\host\share)"},
      {kWindows, R"(dir\name)", "name", "dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base(c.in, c.style), c.base) << c.in;
    EXPECT_EQ(Dir(c.in, c.style), c.dir) << c.in;
  }
}

TEST(Join, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(Join({"/data", "", "logs", "x.log"}, kPosix), "/data/logs/x.log");
  EXPECT_EQ(Join({"/data/", "/remote/"}, kPosix), "/data/remote");
  EXPECT_EQ(Join({"", ""}, kPosix), "");
  EXPECT_EQ(Join({"", ".local"}, kPosix), ".local");
  EXPECT_EQ(Join({R"(C:\Users\u)", "AppData", "Local"}, kWindows), R"(C:\Users\u\AppData\Local)");
  EXPECT_EQ(Join({"C:/data/", "/bin/", "tmux.exe"}, kWindows), R"(C:\data\bin\tmux.exe)");
  EXPECT_EQ(Join({"", ""}, kWindows), "");
}

TEST(IsAbs, NeedsARootOrAShare) {
  struct Case {
    Style style;
    std::string path;
    bool abs;
  };
  const Case cases[] = {
      {kPosix, "/x", true},        {kPosix, "x", false},         {kPosix, R"(C:\x)", false},
      {kPosix, "", false},         {kWindows, R"(C:\x)", true},  {kWindows, "c:/x", true},
      {kWindows, "C:x", false},    {kWindows, "C:", false},      {kWindows, R"(\x)", false},
      {kWindows, "x", false},      {kWindows, R"(\\h\s)", true}, {kWindows, R"(\\h\s\x)", true},
      {kWindows, R"(\\h)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbs(c.path, c.style), c.abs) << c.path;
}

TEST(DataDirFor, FollowsTheEnvironment) {
  struct Case {
    Style style;
    std::map<std::string, std::string> env;
    std::string home;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kPosix,
       {{"TANDREL_HALVORN_DATA", "/srv/x/"}, {"XDG_DATA_HOME", "/xdg"}},
       "/home/a",
       "/srv/x/"},
      {kPosix, {{"TANDREL_HALVORN_DATA", "rel"}}, "/home/a", "rel"},
      {kPosix,
       {{"TANDREL_HALVORN_DATA", ""}, {"XDG_DATA_HOME", "/xdg"}},
       "/home/a",
       "/xdg/TandrelHalvorn"},
      {kPosix, {{"XDG_DATA_HOME", "relative/x"}}, "/home/a", "/home/a/.local/share/TandrelHalvorn"},
      {kPosix, {}, "/home/a", "/home/a/.local/share/TandrelHalvorn"},
      {kPosix, {}, "", ".local/share/TandrelHalvorn"},
      {kWindows,
       {{"TANDREL_HALVORN_DATA", R"(D:\x\)"}, {"LOCALAPPDATA", R"(C:\L)"}},
       R"(C:\Users\a)",
       R"(D:\x\)"},
      {kWindows,
       {{"LOCALAPPDATA", R"(C:\Users\a\AppData\Local)"}},
       R"(C:\Users\b)",
       R"(C:\Users\a\AppData\Local\TandrelHalvorn)"},
      {kWindows,
       {{"LOCALAPPDATA", ""}},
       R"(C:\Users\a)",
       R"(C:\Users\a\AppData\Local\TandrelHalvorn)"},
      {kWindows,
       {{"XDG_DATA_HOME", R"(C:\xdg)"}},
       R"(C:\Users\a)",
       R"(C:\Users\a\AppData\Local\TandrelHalvorn)"},
      {kWindows, {}, "", R"(AppData\Local\TandrelHalvorn)"},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DataDirFor(env, c.home, c.style), c.want) << c.want;
  }
}

TEST(HomeFor, PrefersTheEnvironment) {
  auto only = [](std::string name, std::string v) {
    return [name, v](std::string_view asked) { return asked == name ? v : std::string(); };
  };
  EXPECT_EQ(HomeFor(only("HOME", "/home/env"), "/home/pw", kPosix), "/home/env");
  EXPECT_EQ(HomeFor(only("HOME", ""), "/home/pw", kPosix), "/home/pw");
  EXPECT_EQ(HomeFor(only("USERPROFILE", "/x"), "/home/pw", kPosix), "/home/pw");
  EXPECT_EQ(HomeFor(only("HOME", ""), "", kPosix), "");
  EXPECT_EQ(HomeFor(only("USERPROFILE", R"(C:\Users\e)"), R"(C:\Users\s)", kWindows),
            R"(C:\Users\e)");
  EXPECT_EQ(HomeFor(only("HOME", "/home/env"), R"(C:\Users\s)", kWindows), R"(C:\Users\s)");
}

TEST(ExeName, AddsThePlatformsSuffix) {
  for (const char* name : {"tandrel-halvorn", "tmux", "ps", "python3"}) {
    EXPECT_EQ(ExeName(name), std::string(name) + std::string(kExeSuffix));
  }
  EXPECT_EQ(kExeSuffix, kStyle == kWindows ? ".exe" : "");
}

}  // namespace
}  // namespace halvorn::paths
