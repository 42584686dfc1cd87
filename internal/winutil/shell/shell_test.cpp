#include "winutil/shell/shell.h"

#include <gtest/gtest.h>

namespace halvorn::winutil {
namespace {

TEST(StripControl, DropsC0DelAndC1ButKeepsText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain title", "plain title"},
      {"a\x1b]0;evil\x07"
       "b",
       "a]0;evilb"},
      {"line\nbreak\r\ttab", "linebreaktab"},
      {"del\x7f", "del"},
      {"c1\xc2\x9b"
       "x",
       "c1x"},                                                   // U+009B, the one-byte CSI
      {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},  // é and … stay
      {"bad\xff", "bad\xef\xbf\xbd"},                            // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(StripControl(c.in), c.want) << c.in;
}

TEST(TerminalArgv, TitleAndProgramAreSeparateArguments) {
  std::vector<std::string> cmd{"/opt/th/tandrel-halvorn", "attach", "3"};
  EXPECT_EQ(TerminalArgv("", "claude; rm -rf ~\n", cmd),
            (std::vector<std::string>{"x-terminal-emulator", "-T", "claude; rm -rf ~", "-e",
                                      "/opt/th/tandrel-halvorn", "attach", "3"}));
  EXPECT_EQ(TerminalArgv("xterm", "$(id)", {"winget.exe"}),
            (std::vector<std::string>{"xterm", "-T", "$(id)", "-e", "winget.exe"}));
}

TEST(WindowsTerminalArgs, EscapesSeparatorsAndQuotes) {
  struct Case {
    std::string title;
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {"Install Git for Windows",
       {"winget.exe", "install", "--id", "Git.Git"},
       "--title \"Install Git for Windows\" -- winget.exe install --id Git.Git"},
      {"x ; new-tab cmd /c calc",
       {"C:\\Program Files\\th\\tandrel-halvorn.exe", "attach", "0"},
       "--title \"x \\; new-tab cmd /c calc\" -- \"C:\\Program Files\\th\\tandrel-halvorn.exe\" "
       "attach 0"},
      {"say \"hi\"\x1b", {"a;b"}, "--title \"say \\\"hi\\\"\" -- a\\;b"},
      {"", {"p"}, "--title \"\" -- p"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsTerminalArgs(c.title, c.argv), c.want) << c.title;
}

}  // namespace
}  // namespace halvorn::winutil
