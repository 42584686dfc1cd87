#include "panes/model/names.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

TEST(Names, ExeBase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(C:\Tools\App.EXE)", "App"},
      {"-zsh", "zsh"},
      {"archive.tar", "archive.tar"},
      {"/usr/bin/node", "node"},
      {"\"x.Cmd\"", "x"},
      {"run.bat", "run"},
      {"a/b.com", "b"},
      {"", ""},
      {"--x", "-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(exeBase(c.in), c.want) << c.in;
}

TEST(Names, FirstWordAndPosixArgs) {
  struct Case {
    const char* line;
    const char* first;
    const char* args;
  } cases[] = {
      {R"(  "C:\Program Files\nodejs\node.exe" C:\tools\cli.js --resume)",
       R"(C:\Program Files\nodejs\node.exe)", R"(node C:\tools\cli.js --resume)"},
      {"\"word", "word", "word"},
      {"\tbash -l", "bash", "bash -l"},
      {"/bin/sleep", "/bin/sleep", "sleep"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstWord(c.line), c.first) << c.line;
    EXPECT_EQ(posixArgs(c.line), c.args) << c.line;
  }
}

TEST(Names, WindowEnvDropsOwnEntriesAndAppendsFour) {
  auto env = windowEnv({"tmux=/x", "TMUX_PANE=%9", "NOEQUALS", "TERM=xterm",
                        "TANDREL_HALVORN=/opt/th", "tandrel_window=7", "A=1"},
                       {}, 4, 12, "/d/control.sock", "/self/exe");
  std::vector<std::string> want = {"TERM=xterm",
                                   "A=1",
                                   "TANDREL_WINDOW=4",
                                   "TMUX_PANE=%12",
                                   "TANDREL_CONTROL=/d/control.sock",
                                   "TANDREL_HALVORN=/opt/th"};
  EXPECT_EQ(env, want);
  struct Case {
    std::vector<std::string> in;
    const char* halvorn;
  } cases[] = {
      {{}, "TANDREL_HALVORN=/self/exe"},
      {{"TANDREL_HALVORN="}, "TANDREL_HALVORN=/self/exe"},
      {{"TANDREL_HALVORN=/a", "TANDREL_HALVORN=/b"}, "TANDREL_HALVORN=/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowEnv(c.in, {}, 0, 0, "c", "/self/exe").back(), c.halvorn);
}

TEST(Names, WindowEnvAssignmentsReplaceTheirNamesAndMaySetTMUX) {
  const std::vector<std::string> inherited = {"TMUX=/tmp/tmux-1000/default,1,0", "A=old",
                                              "B=kept"};
  const std::vector<std::string> host = {"TANDREL_WINDOW=2", "TMUX_PANE=%5", "TANDREL_CONTROL=c",
                                         "TANDREL_HALVORN=/self/exe"};
  struct Case {
    const char* what;
    std::vector<std::string> env, setEnv, before;  // `before`: what precedes the host's four
  } cases[] = {
      {"none", inherited, {}, {"A=old", "B=kept"}},
      {"TMUX given", inherited, {"TMUX=x"}, {"A=old", "B=kept", "TMUX=x"}},
      {"replaces an inherited name", inherited, {"a=new"}, {"B=kept", "a=new"}},
      {"the last of a name", {}, {"C=1", "D=2", "C=3"}, {"D=2", "C=3"}},
      // What callers that predate SetEnv send: the assignments at the end of Env too.
      {"also at the end of Env", {"A=old", "TMUX=x", "C=1"}, {"TMUX=x", "C=1"},
       {"A=old", "TMUX=x", "C=1"}},
      {"the host's own win", {}, {"TMUX_PANE=%99", "TANDREL_WINDOW=9", "tandrel_control=z"}, {}},
      {"without =", {"NOEQUALS"}, {"ALSO"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want = c.before;
    want.insert(want.end(), host.begin(), host.end());
    EXPECT_EQ(windowEnv(c.env, c.setEnv, 2, 5, "c", "/self/exe"), want) << c.what;
  }
  EXPECT_EQ(windowEnv({"TANDREL_HALVORN=/a"}, {"TANDREL_HALVORN=/b"}, 0, 0, "c", "/x").back(),
            "TANDREL_HALVORN=/b");
}

}  // namespace
}  // namespace halvorn::panes
