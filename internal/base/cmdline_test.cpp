#include "base/cmdline.h"

#include <gtest/gtest.h>

namespace halvorn::base {
namespace {

TEST(QuoteWindowsArg, QuotesWhatTheSplitWouldChange) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"C:/x/y.exe", "C:/x/y.exe"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\x\y.exe)", R"(C:\x\y.exe)"},
      {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
      {R"(C:\dir with blank\)", R"("C:\dir with blank\\")"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(x")", R"(x\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(end\)", R"(end\)"},
      {R"(two words\\)", R"("two words\\\\")"},
      {"\"", R"(\")"},
      {" ", R"(" ")"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(QuoteWindowsArg(arg), want) << arg;
}

TEST(WindowsCommandLine, JoinsQuotedArgumentsWithSingleBlanks) {
  EXPECT_EQ(WindowsCommandLine({}), "");
  EXPECT_EQ(WindowsCommandLine({"prog"}), "prog");
  EXPECT_EQ(WindowsCommandLine({"prog", "", "a b", R"(c")"}), R"(prog "" "a b" c\")");
  EXPECT_EQ(WindowsCommandLine({"", "x"}), R"("" x)");
  EXPECT_EQ(WindowsCommandLine({R"(C:\Program Files\app.exe)", "/S"}),
            R"("C:\Program Files\app.exe" /S)");
}

TEST(WindowsEnvName, TakesTheTextBeforeTheFirstEqualsAfterTheFirstCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"PATH=C:\\x", "PATH"},
      {"=C:=C:\\x", "=C:"},
      {"A==b", "A"},
      {"noequals", ""},
      {"=", ""},
      {"", ""},
  };
  for (const auto& [entry, want] : cases) EXPECT_EQ(WindowsEnvName(entry), want) << entry;
}

TEST(WindowsEnvBlock, KeepsTheLastOfEachNameInItsPlace) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> env;
    std::u16string block;
  };
  const Case cases[] = {
      {{}, u"\0\0"s},
      {{"A=1"}, u"A=1\0\0"s},
      {{"Path=a", "X=1", "PATH=b"}, u"X=1\0PATH=b\0\0"s},
      {{"", "A=1", "bad\0x"s, "noname"}, u"A=1\0noname\0\0"s},
      {{"=C:=C:\\w", "=D:=D:\\", "=C:=C:\\v"}, u"=D:=D:\\\0=C:=C:\\v\0\0"s},
      {{"E=\xc3\xa9\xff"}, u"E=\u00e9\xfffd\0\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsEnvBlock(c.env), c.block);
}

}  // namespace
}  // namespace halvorn::base
