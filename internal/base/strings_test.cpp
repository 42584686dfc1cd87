#include "base/strings.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/utf8.h"

namespace halvorn::base {
namespace {

TEST(Strings, SplitFieldsTrim) {
  EXPECT_EQ(SplitN("GET /x HTTP/1.1 extra", " ", 3),
            (std::vector<std::string>{"GET", "/x", "HTTP/1.1 extra"}));
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Fields("  a \t b\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(TrimSpace(" \t x y \r\n"), "x y");
  EXPECT_EQ(ReplaceAll("aXbXc", "X", "--"), "a--b--c");
}

TEST(Strings, ParseInt) {
  struct Case {
    const char* in;
    std::optional<long long> want;
  };
  const Case cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-12", -12},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 3", std::nullopt},
      {"3x", std::nullopt},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.in), c.want) << c.in;
}

TEST(UTF8, DecodeRejectsOverlongsSurrogatesAndTruncation) {
  struct Case {
    std::string in;
    char32_t value;
    int size;
  };
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", kReplacementChar, 1},
      {"\xed\xa0\x80", kReplacementChar, 1},
      {"\xe2\x82", kReplacementChar, 1},
      {"\xf4\x90\x80\x80", kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.size, c.size);
  }
  const std::pair<std::string, std::string> repaired[] = {
      {"a\xff\xc3\xa9", "a\xef\xbf\xbd\xc3\xa9"},
      {"plain ascii", "plain ascii"},
      {"\xff", "\xef\xbf\xbd"},
      {"ab\xe2\x82", "ab\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc3\xa9 then ascii \xc0\xaf end", "\xc3\xa9 then ascii \xef\xbf\xbd\xef\xbf\xbd end"},
  };
  for (const auto& [in, want] : repaired) EXPECT_EQ(ToValidUTF8(in), want) << in;
  EXPECT_FALSE(ValidUTF8("\xe2\x82"));
  EXPECT_TRUE(ValidUTF8("\xef\xbf\xbd"));
}

TEST(UTF16, ConvertsBothWaysWithReplacements) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case roundTrips[] = {
      {"", u""},
      {"C:\\Users\\x", u"C:\\Users\\x"},
      {"\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
      {"\xf0\x9f\x98\x80!", u"\xd83d\xde00!"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : roundTrips) {
    EXPECT_EQ(ToUTF16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(FromUTF16(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(ToUTF16("a\xff\xe2\x82"), u"a\xfffd\xfffd\xfffd");
  EXPECT_EQ(FromUTF16(u"\xd83d"), "\xef\xbf\xbd");
  EXPECT_EQ(FromUTF16(u"\xde00x\xd83d"), "\xef\xbf\xbdx\xef\xbf\xbd");
}

TEST(StringsTest, FormatUUIDv4MarksVersionAndVariant) {
  struct Case {
    unsigned char fill;
    const char* want;
  };
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xFF, "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"},
      {0x5A, "5A5A5A5A-5A5A-4A5A-9A5A-5A5A5A5A5A5A"},
  };
  for (const auto& c : cases) {
    std::array<unsigned char, 16> b;
    b.fill(c.fill);
    EXPECT_EQ(FormatUUIDv4(b), c.want) << int(c.fill);
  }
  std::array<unsigned char, 16> counting;
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(FormatUUIDv4(counting), "00010203-0405-4607-8809-0A0B0C0D0E0F");
}

}  // namespace
}  // namespace halvorn::base
