#include "delegation/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorn::delegation {
namespace {

TEST(MessageParse, KeepsEachMembersBytes) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {" \t{ }\r\n", {}},
      {R"({"id":1.50,"method":"ping"})", {{"id", "1.50"}, {"method", R"("ping")"}}},
      {R"({ "id" : -0.0e+1 , "x" : [1, {"a": [ ]}] })",
       {{"id", "-0.0e+1"}, {"x", R"([1, {"a": [ ]}])"}}},
      {R"({"id":"a\"b\\","n":null,"t":true,"f":false})",
       {{"id", R"("a\"b\\")"}, {"n", "null"}, {"t", "true"}, {"f", "false"}}},
      {R"({"\u0069d":7})", {{"id", "7"}}},
      {R"({"id":{"k":[1,2,{"z":"}"}]}})", {{"id", R"({"k":[1,2,{"z":"}"}]})"}}},
      {"{\"id\":\"<&>\xff\"}", {{"id", "\"<&>\xff\""}}},
  };
  for (const auto& c : cases) {
    auto m = Message::Parse(c.text);
    ASSERT_TRUE(m) << c.text;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& mem : m->Members()) got.emplace_back(mem.key, std::string(mem.raw));
    EXPECT_EQ(got, c.members) << c.text;
  }
}

TEST(MessageParse, RefusesWhatIsNoSingleObject) {
  const std::vector<std::string> cases = {
      "",
      "null",
      " null ",
      "[]",
      "\"x\"",
      "1",
      "{",
      "{\"id\":1",
      "{\"id\":1,}",
      "{\"id\" 1}",
      "{id:1}",
      "{\"id\":01}",
      "{\"id\":1.}",
      "{\"id\":.5}",
      "{\"id\":1e}",
      "{\"id\":+1}",
      "{\"id\":tru}",
      "{\"id\":nul}",
      "{\"id\":\"a\nb\"}",
      "{\"id\":\"\\x\"}",
      "{\"id\":\"\\u12g4\"}",
      "{\"id\":\"\\u12\"}",
      "{\"id\":[1,]}",
      "{\"id\":[1 2]}",
      "{\"a\":{\"b\":1,}}",
      "{} {}",
      "{}x",
      "{\"id\":1}\x01",
      std::string("{\"id\":\"\0\"}", 10),
  };
  for (const auto& c : cases) EXPECT_FALSE(Message::Parse(c)) << c;
}

TEST(MessageParse, NestingIsBoundedNotRecursive) {
  std::string deep = "{\"id\":" + std::string(9000, '[') + std::string(9000, ']') + "}";
  EXPECT_TRUE(Message::Parse(deep));
  std::string tooDeep = "{\"id\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(Message::Parse(tooDeep));
}

TEST(MessageParse, RepeatedKeyGivesTheLast) {
  auto m = Message::Parse(R"({"id":1,"id":"two"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Get("id"), R"("two")");
  EXPECT_FALSE(m->Get("ID"));
}

TEST(DecodeString, ResolvesEscapes) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"("tools/call")", "tools/call"},
      {R"("tools\/call")", "tools/call"},
      {R"("\"\\\b\f\n\r\t")", "\"\\\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ude00")", "\xef\xbf\xbd"},
      {"\"\xff\"", "\xef\xbf\xbd"},
      {R"("")", ""},
      {"1", std::nullopt},
      {"null", std::nullopt},
      {R"("a" )", std::nullopt},
      {R"("a)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeString(c.raw), c.want) << c.raw;
}

TEST(CompactJSON, DropsOnlyWhiteSpaceOutsideStrings) {
  EXPECT_EQ(CompactJSON("[ 1 ,\n\t{ \"a b\" : \"c \\\" d\" } ]"), R"([1,{"a b":"c \" d"}])");
  EXPECT_EQ(CompactJSON("1.50"), "1.50");
}

TEST(Numbers, DecodeAndNonEmptyArrays) {
  EXPECT_EQ(DecodeNumber("10"), 10.0);
  EXPECT_EQ(DecodeNumber("-2.5e1"), -25.0);
  EXPECT_FALSE(DecodeNumber("\"10\""));
  EXPECT_FALSE(DecodeNumber(""));
  EXPECT_TRUE(NonEmptyArray("[\"a\"]"));
  EXPECT_TRUE(NonEmptyArray("[ null ]"));
  EXPECT_FALSE(NonEmptyArray("[ ]"));
  EXPECT_FALSE(NonEmptyArray("\"[x]\""));
  EXPECT_FALSE(NonEmptyArray("{}"));
}

}  // namespace
}  // namespace halvorn::delegation
