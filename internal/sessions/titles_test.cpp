#include "sessions/titles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "panes/fake_test.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"

namespace halvorn::sessions {
namespace {

namespace fs = std::filesystem;

TEST(TitleTest, DefaultTitleNamesTheToolAndTheFolder) {
  std::string real = testing::TempDir() + "/my app";
  struct Case {
    std::string tool, folder, want;
  } cases[] = {
      {"claude", "~", "Claude in home"},
      {"claude", "/home/ubuntu", "Claude in home"},
      {"codex", "/home/ubuntu/src/app/", "Codex in app"},
      {"omp", real, "Omp in my app"},
      {"kimi", "/", "Kimi"},
      {"grok", "//server/share", "Grok in share"},
      {"", "/srv", " in srv"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultTitle(c.tool, c.folder), c.want) << c.folder;
}

TEST(TitleTest, TitleIsTheFirstLineCutToSixtyCharacters) {
  std::string sixty(60, 'x');
  std::string wide;
  for (int i = 0; i < 61; ++i) wide += "é";
  struct Case {
    std::string message, want;
  } cases[] = {
      {"  Fix the login bug \nwith details", "Fix the login bug"},
      {"\u00a0\u3000Unicode blanks\u2003", "Unicode blanks"},
      {sixty, sixty},
      {sixty + "y", std::string(57, 'x') + "…"},
      {wide, wide.substr(0, 57 * 2) + "…"},
      {"   \nsecond line", "Claude in home"},
      {"", "Claude in home"},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(c.message, "claude", "~"), c.want) << c.message;
}

TEST(NaturalSortTest, OrdersNamesAsPeopleRead) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"a10", "A2", "a1"}, {"a1", "A2", "a10"}},
      {{"file2", "file02"}, {"file02", "file2"}},
      {{"x9y", "x10", "x009z", "x9"}, {"x9", "x9y", "x009z", "x10"}},
      {{"b", "B", "a"}, {"a", "B", "b"}},
      {{"Édition", "zebra", "éa"}, {"zebra", "éa", "Édition"}},
      {{"v1.10", "v1.9", "v1.9.1"}, {"v1.9", "v1.9.1", "v1.10"}},
      {{"99999999999999999999999", "100000000000000000000000", "2"},
       {"2", "99999999999999999999999", "100000000000000000000000"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> got = c.in;
    std::sort(got.begin(), got.end(), NaturalLess);
    EXPECT_EQ(got, c.want);
  }
}

TEST(FoldersTest, ListsVisibleFoldersFollowingLinks) {
  std::string d = testing::TempDir();
  for (const char* f : {"a10", "A2", "a1", ".git", "with space"}) fs::create_directory(d + "/" + f);
  std::ofstream(d + "/file.txt") << "x";
  fs::create_directory_symlink(d + "/a1", d + "/link");
  fs::create_symlink(d + "/file.txt", d + "/filelink");
  fs::create_symlink(d + "/missing", d + "/dangling");
  EXPECT_EQ(Folders(d), (std::vector<std::string>{"a1", "A2", "a10", "link", "with space"}));
  EXPECT_EQ(Folders(d + "/file.txt"), std::vector<std::string>{});
  EXPECT_EQ(Folders(d + "/missing"), std::vector<std::string>{});
  EXPECT_EQ(Folders("//server/share"), std::vector<std::string>{});
  fs::create_directory(testing::HomeDir() + "/projects");
  auto home = Folders("~");
  EXPECT_NE(std::find(home.begin(), home.end(), "projects"), home.end());
  EXPECT_EQ(Folders("/home/ubuntu"), home);
}

}  // namespace
}  // namespace halvorn::sessions
