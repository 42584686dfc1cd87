#include "shims/tmux/escape.h"

#include <gtest/gtest.h>

namespace halvorn::shims {
namespace {

struct EscCase {
  std::string in, want;
};

TEST(Escape, VisEscapeMakesControlsAndBadBytesVisible) {
  const EscCase cases[] = {
      {"plain words\tand a tab\n", "plain words\tand a tab\n"},
      {"a\ab", "a\\ab"},
      {"\x1b[0m", "\\033[0m"},
      {std::string("\0"
                   "1",
                   2),
       "\\0001"},
      {std::string("\0"
                   "a",
                   2),
       "\\0a"},
      {std::string("\0"
                   "8",
                   2),
       "\\08"},
      {std::string("x\0", 2), "x\\0"},
      {"\xff", "\\377"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe9t", "\\351t"},
      {"\b\v\f\r", "\\b\\v\\f\\r"},
      {"\x01\x1f\x7f", "\\001\\037\\177"},
      {"back\\slash\x01", "back\\slash\\001"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(visEscape(c.in), c.want) << c.in;
}

TEST(Escape, SanitizeASCIIKeepsPrintableASCIIOnly) {
  const EscCase cases[] = {
      {"a~ b", "a~ b"}, {"\xc3\xa9", "_"}, {"\xe4\xb8\xad", "__"},     {"\xf0\x9f\x98\x80", "__"},
      {"\n\t", "__"},   {"\xff", "_"},     {"x\xe1\x84\x80y", "x__y"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeASCII(c.in), c.want) << c.in;
}

TEST(Escape, ArgsEscapeQuotesAsTmuxArguments) {
  const EscCase cases[] = {
      {"red", "red"},
      {"", "''"},
      {"a b", "\"a b\""},
      {"say\"hi\"", "'say\"hi\"'"},
      {"$HOME", "\"\\\\$HOME\""},
      {"~/x", "\\~/x"},
      {"~ x", "\"\\~ x\""},
      {"#", "\\#"},
      {"~", "\\~"},
      {"\"", "\\\""},
      {"x", "x"},
      {" ", "\" \""},
      {"a\nb", "a\\nb"},
      {"a\\b", "a\\\\b"},
      {"a b\"c", "\"a b\\\"c\""},
      {"tab\there", "tab\\there"},
      {"\x01z", "\\001z"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad\\377"},
      {"{x}", "\"{x}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(argsEscape(c.in), c.want) << c.in;
}

TEST(Escape, CaptureOctalEscapesEveryOtherByte) {
  const EscCase cases[] = {
      {"a\\b", "a\\\\b"},
      {"\t", "\\011"},
      {"\x1b", "\\033"},
      {"\xc3\xa9", "\\303\\251"},
      {"line\nnext\r", "line\nnext\\015"},
      {"[]^~", "[]^~"},
  };
  for (const auto& c : cases) EXPECT_EQ(captureOctal(c.in), c.want) << c.in;
}

TEST(Escape, DecodeRuneRefusesInvalidSequences) {
  EXPECT_EQ(decodeRune("").size, 0);
  EXPECT_EQ(decodeRune("\xff").size, 0);
  EXPECT_EQ(decodeRune("\xc3").size, 0);
  EXPECT_EQ(decodeRune("\xed\xa0\x80").size, 0);  // a surrogate
  auto r = decodeRune("\xef\xbf\xbdx");
  EXPECT_EQ(r.r, U'\uFFFD');
  EXPECT_EQ(r.size, 3);
  EXPECT_EQ(decodeRune("\xc3\xa9").r, U'\u00e9');
  EXPECT_EQ(octal(0), "\\000");
  EXPECT_EQ(octal(255), "\\377");
}

}  // namespace
}  // namespace halvorn::shims
