#include "run.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/strings.h"

namespace halvorn {
namespace {

TEST(ExecutableRoleName, CutsFolderAndLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tmux", "tmux"},
      {"/usr/local/bin/TMUX", "tmux"},
      {"C:\\Tools\\Python3.EXE", "python3"},
      {"C:\\Tools/mixed\\tmux.exe", "tmux"},
      {"/opt/a.b/ps", "ps"},
      {"tmux.exe.bak", "tmux.exe"},
      {"./Tandrel-Claude.exe", "tandrel-claude"},
      {"/x/.profile", ""},
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ExecutableRoleName(path), want) << path;
}

TEST(Select, NameFirstThenFirstArgument) {
  struct Case {
    std::vector<std::string> commandLine;
    std::string role;  // "" = the usage answer
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{"/bin/tandrel-halvorn", "version"}, "version", {}},
      {{"/bin/tandrel-halvorn", "--version", "x"}, "--version", {"x"}},
      {{"/bin/TMUX", "version"}, "tmux", {"version"}},
      {{"C:\\bin\\Python3.EXE", "version"}, "python3", {"version"}},
      {{"python", "-c", "x"}, "python", {"-c", "x"}},
      {{"/bin/ps"}, "ps", {}},
      {{"/bin/tandrel-claude", "--resume"}, "tandrel-claude", {"--resume"}},
      {{"/bin/tmux.exe.bak", "version"}, "version", {}},
      {{"/bin/tandrel-halvorn", "attach", "3", "--passive"}, "attach", {"3", "--passive"}},
      {{"/bin/tandrel-halvorn", "__hook"}, "__hook", {}},
      {{"/bin/tandrel-halvorn"}, "", {}},
      {{"/bin/tandrel-halvorn", "Version"}, "", {}},
      {{"/bin/tandrel-halvorn", "tmux"}, "", {}},
      {{"/bin/tandrel-halvorn", ""}, "", {}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    std::string line = base::Join(c.commandLine, " ");
    Selection s = Select(c.commandLine);
    if (c.role.empty()) {
      EXPECT_EQ(s.role, nullptr) << line;
      continue;
    }
    ASSERT_NE(s.role, nullptr) << line;
    EXPECT_EQ(s.role->name, c.role) << line;
    EXPECT_EQ(std::vector<std::string>(s.args.begin(), s.args.end()), c.args) << line;
  }
}

TEST(Roles, TablesHoldEachSpellingOnce) {
  std::set<std::string_view> byName, byArgument;
  for (const Role& r : NameRoles()) {
    EXPECT_TRUE(byName.insert(r.name).second) << r.name;
    EXPECT_EQ(base::ToLowerASCII(r.name), r.name) << "a name role must be lower case to match";
  }
  for (const Role& r : ArgumentRoles()) EXPECT_TRUE(byArgument.insert(r.name).second) << r.name;
  EXPECT_EQ(byName,
            (std::set<std::string_view>{"ps", "tmux", "python", "python3", "tandrel-claude"}));
  EXPECT_EQ(byArgument,
            (std::set<std::string_view>{"-h", "help", "--help", "-v", "version", "--version",
                                        "serve", "panehost", "attach", "ctl", "claude", "__hook",
                                        "__login", "__mcp-delegation", "__tmux", "__ps"}));
}

struct AttachCall {
  int window;
  bool passive;
};
std::vector<AttachCall> attachCalls;
int recordAttach(int window, bool passive) {
  attachCalls.push_back({window, passive});
  return 7;
}

TEST(Attach, ParsesWindowAndPassiveFlag) {
  struct Case {
    std::vector<std::string> rest;
    int exit;
    std::string err;
    int window = 0;
    bool passive = false;
  };
  const std::string notNumber = "attach: window must be a number\n";
  const std::vector<Case> cases = {
      {{}, 2, "usage: tandrel-halvorn attach <window>\n"},
      {{"x"}, 2, notNumber},
      {{" 3"}, 2, notNumber},
      {{"3 "}, 2, notNumber},
      {{"3x"}, 2, notNumber},
      {{""}, 2, notNumber},
      {{"99999999999"}, 2, notNumber},
      {{"3"}, 7, "", 3, false},
      {{"+3"}, 7, "", 3, false},
      {{"-2", "--passive"}, 7, "", -2, true},
      {{"3", "--passive", "extra"}, 7, "", 3, true},
      {{"3", "--passive "}, 7, "", 3, false},
      {{"3", "--Passive"}, 7, "", 3, false},
      {{"3", "-p"}, 7, "", 3, false},
      {{"3", "x", "--passive"}, 7, "", 3, false},
  };
  for (const auto& c : cases) {
    std::string line = base::Join(c.rest, "|");
    attachCalls.clear();
    testing::internal::CaptureStderr();
    int exit = attachWith(c.rest, recordAttach);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << line;
    EXPECT_EQ(exit, c.exit) << line;
    if (c.exit == 2) {
      EXPECT_TRUE(attachCalls.empty()) << line;
      continue;
    }
    ASSERT_EQ(attachCalls.size(), 1u) << line;
    EXPECT_EQ(attachCalls[0].window, c.window) << line;
    EXPECT_EQ(attachCalls[0].passive, c.passive) << line;
  }
}

}  // namespace
}  // namespace halvorn
