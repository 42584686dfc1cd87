#include <gtest/gtest.h>

#include "base/cmdline.h"
#include "pty/pty.h"

namespace halvorn::pty {
namespace {

TEST(Pty, SplitCommandLine) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  a\tb  ", {"a", "b"}},
      {R"("C:\Program Files\x.exe" -y)", {R"(C:\Program Files\x.exe)", "-y"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"("unclosed word)", {"unclosed word"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(Pty, ProgramEnv) {
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{}, {"TERM=xterm-256color"}},
      {{"A=1", "", "B=2", "A=3"}, {"B=2", "A=3", "TERM=xterm-256color"}},
      {{"TERM=dumb", "Path=x", "PATH=y"}, {"TERM=dumb", "Path=x", "PATH=y"}},
      {{std::string("N=a\0b", 5), "=C:=x"}, {"=C:=x", "TERM=xterm-256color"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramEnv(c.in), c.out);
}

TEST(Pty, SplitCommandLineReadsBackWhatTheQuotingWrote) {
  const std::vector<std::vector<std::string>> cases = {
      {"prog", "a b", ""},
      {"C:\\Program Files\\x.exe", R"(say "hi")", R"(x\)", R"(two words\)"},
      {"p", R"(a\\"b)", "\t", "\"", R"(\\host\share\dir with blank\\)"},
  };
  for (const auto& argv : cases) {
    std::string line = base::WindowsCommandLine(argv);
    EXPECT_EQ(SplitCommandLine(line), argv) << line;
  }
}

}  // namespace
}  // namespace halvorn::pty
