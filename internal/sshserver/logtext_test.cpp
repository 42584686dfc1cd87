#include "sshserver/logtext.h"

#include <gtest/gtest.h>

namespace halvorn::sshserver {
namespace {

TEST(LogText, EscapesControlsAndCutsAtACharacter) {
  struct Case {
    std::string_view in;
    size_t max;
    std::string_view want;
  };
  const Case cases[] = {
      {"alice", 60, "alice"},
      {"a\nb\r\x1b[31m", 60, "a\\x0ab\\x0d\\x1b[31m"},
      {"del\x7f", 60, "del\\x7f"},
      {"c1\xc2\x9b", 60, "c1\\u009b"},
      {"bad\xff", 60, "bad\xef\xbf\xbd"},
      {"abc\xc3\xa9", 4, "abc"},  // the é would pass the limit
      {"abc\xc3\xa9", 5, "abc\xc3\xa9"},
      {"x\xe2\x86\x92y", 60, "x\xe2\x86\x92y"},
  };
  for (const auto& c : cases) EXPECT_EQ(logText(c.in, c.max), c.want) << c.in;
}

TEST(JSONString, EscapesLikeTheStandardEncoderWithoutHTML) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},         {"<a & b>", R"("<a & b>")"},
      {"q\"b\\", R"("q\"b\\")"},       {"l\nt\tc\x01", R"("l\nt\tc\u0001")"},
      {"\xe2\x80\xa8", R"("\u2028")"}, {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace halvorn::sshserver
