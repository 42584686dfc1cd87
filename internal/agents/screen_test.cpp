#include <gtest/gtest.h>

#include "agents/login.h"

namespace halvorn::agents {
namespace {

TEST(Plain, RemovesTitlesControlSequencesCharsetsAndCarriageReturns) {
  EXPECT_EQ(Plain("\x1b]0;title\x07\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\ "
                  "\x1b[1;31mred\x1b[0m \x1b[?25l\x1b[2 q\x1b(Bdone\r\n"),
            "link red done\n");
  EXPECT_EQ(Plain("cut \x1b[12"), "cut \x1b[12") << "an unfinished sequence stays";
}

TEST(Link, FirstLinkNotToThisMachineWithoutTrailingPunctuation) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"Open (https://auth.example.com/activate).", "https://auth.example.com/activate"},
      {"https://localhost:1455/cb then https://127.0.0.1/x or https://a.example/b;",
       "https://a.example/b"},
      {"url=\"https://a.example/q?x=1\" next", "https://a.example/q?x=1"},
      {"see https://a.example/p]:,\nmore", "https://a.example/p"},
      {"<https://a.example/t>'", "https://a.example/t"},
      {"http://plain.example only", ""},
      {"https://localhost/only", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Link(c.text), c.want) << c.text;
}

TEST(UserCode, TheLinksQueryWinsOverTextOnTheScreen) {
  struct Case {
    std::string_view text, link, want;
  } cases[] = {
      {"code OTHR-99999", "https://a.example/d?user_code=QRST-7890", "QRST-7890"},
      {"code OTHR-99999", "https://a.example/d?x=1&user_code=A%2BB+C&user_code=no", "A+B C"},
      {"code OTHR-99999", "https://a.example/d?user_code=", "OTHR-99999"},
      {"code OTHR-99999", "https://a.example/d?user_code=%zz", "OTHR-99999"},
      {"enter WXYZ-12345 now", "", "WXYZ-12345"},
      {"https://a.example/ABCD-12345 then EFGH-6789", "", "EFGH-6789"},
      {"too short ABC-1234 or lower abcd-12345 or long ABCDEF-1234", "", ""},
      {"glued XABCD-123456Y", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UserCode(c.text, c.link), c.want) << c.text;
}

TEST(LastLine, SkipsBlankAndEndOfInputLines) {
  EXPECT_EQ(LastLine("start\nError: no network  \n^D\n  \n"), "Error: no network");
  EXPECT_EQ(LastLine("\n^D\n"), "");
}

}  // namespace
}  // namespace halvorn::agents
