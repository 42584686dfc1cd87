#include "base/jsonstring.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace halvorn::base {
namespace {

// Texts that reach every escape, the separators, invalid UTF-8 and runs between escapes.
const std::string jsonStringTexts[] = {
    "",
    "plain text, wide enough to be a log line",
    "quote \" backslash \\ slash /",
    std::string("\b\t\n\f\r \x01\x1f\x7f") + std::string(1, '\0'),
    "<tag> & more",
    "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80 \xf0\x9f\x98\x80",
    "line\xe2\x80\xa8para\xe2\x80\xa9"
    "end \xe2\x80\xa7",
    "bad \xff byte, cut \xe2\x80",
    "overlong \xc0\xaf and surrogate \xed\xa0\x80",
};

TEST(AppendJSONString, WritesWhatWriteJSONWrites) {
  for (const std::string& text : jsonStringTexts) {
    std::string out = "prefix:";
    AppendJSONString(out, text);
    EXPECT_EQ(out, "prefix:" + WriteJSON(Json(text))) << text;
  }
}

TEST(ParseJSONString, ReadsWhatTheParserReads) {
  for (const std::string& text : jsonStringTexts) {
    std::string literal = WriteJSON(Json(text));
    auto got = ParseJSONString(literal);
    ASSERT_TRUE(got) << literal;
    EXPECT_EQ(*got, ParseJSON(literal).get<std::string>()) << literal;
  }
  struct Case {
    std::string literal;
    std::optional<std::string> want;
  } cases[] = {
      {R"("\u00e9\u2028\ud83d\ude00\/")", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80/"},
      {R"("\u00E9")", "\xc3\xa9"},
      {R"("abc)", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("ends in \")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("\ud83d")", std::nullopt},
      {R"("\ude00")", std::nullopt},
      {R"("\ud83d\u0041")", std::nullopt},
      {"\"raw \n line\"", std::nullopt},
      {"\"bad \xff\"", std::nullopt},
      {R"( "padded" )", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseJSONString(c.literal), c.want) << c.literal;
    if (c.want) {
      EXPECT_EQ(*c.want, ParseJSON(c.literal).get<std::string>()) << c.literal;
    }
  }
}

}  // namespace
}  // namespace halvorn::base
