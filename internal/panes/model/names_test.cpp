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
                       4, 12, "/d/control.sock", "/self/exe");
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
  for (const auto& c : cases) EXPECT_EQ(windowEnv(c.in, 0, 0, "c", "/self/exe").back(), c.halvorn);
}

}  // namespace
}  // namespace halvorn::panes
