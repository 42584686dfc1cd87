#include "p2p/record/record.h"

#include <gtest/gtest.h>

namespace halvorn::p2p::record {
namespace {

struct Inner {
  std::string Name;
  bool operator==(const Inner&) const = default;
};
constexpr auto Fields(const Inner*) { return std::make_tuple(F("name", &Inner::Name)); }

struct Sample {
  std::string Text;
  int Small = 0;
  std::int64_t Big = 0;
  bool Flag = false;
  std::optional<std::string> Maybe;
  std::string Quiet;
  std::vector<std::string> Words;
  std::optional<std::vector<Inner>> Items;
  Inner One;
  bool operator==(const Sample&) const = default;
};
constexpr auto Fields(const Sample*) {
  return std::make_tuple(
      F("text", &Sample::Text), F("small", &Sample::Small), F("big", &Sample::Big),
      F("flag", &Sample::Flag), F("maybe", &Sample::Maybe), OmitEmpty("quiet", &Sample::Quiet),
      F("words", &Sample::Words), F("items", &Sample::Items), F("one", &Sample::One));
}

TEST(Record, WritesInDescriptionOrderLeavingOutAbsentAndEmpty) {
  Sample s{"a\"<", -3, 1LL << 40, true, std::nullopt, "", {"x", "y"}, std::nullopt, {"n"}};
  EXPECT_EQ(Write(s), R"({"text":"a\"\u003c","small":-3,"big":1099511627776,"flag":true,)"
                      R"("words":["x","y"],"one":{"name":"n"}})");
  s.Maybe = "";
  s.Quiet = "q";
  s.Items = std::vector<Inner>{};
  EXPECT_EQ(Write(s),
            R"({"text":"a\"\u003c","small":-3,"big":1099511627776,"flag":true,"maybe":"",)"
            R"("quiet":"q","words":["x","y"],"items":[],"one":{"name":"n"}})");
}

TEST(Record, RoundTrip) {
  Sample s{"t", 7, -9, true, "m", "q", {"w"}, std::vector<Inner>{{"a"}, {"b"}}, {"o"}};
  auto back = Parse<Sample>(Write(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(Record, ReadsLenientlyAboutPresenceAndStrictlyAboutTypes) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"unknown":[1,2],"text":"x"})", true},
      {R"({"text":null,"maybe":null,"items":null,"one":null})", true},
      {R"({"items":[null,{"name":"a"}]})", true},
      {R"({"text":5})", false},
      {R"({"small":1.0})", false},
      {R"({"small":2147483648})", false},
      {R"({"big":18446744073709551615})", false},
      {R"({"flag":"true"})", false},
      {R"({"words":"x"})", false},
      {R"({"one":[]})", false},
      {R"({"items":[{"name":1}]})", false},
      {R"([])", false},
      {R"({"text":"x"} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse<Sample>(c.text).has_value(), c.ok) << c.text;

  auto s = Parse<Sample>(R"({"small":-2147483648,"maybe":"","items":[null]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Small, -2147483648);
  EXPECT_EQ(s->Maybe, std::optional<std::string>(""));
  ASSERT_TRUE(s->Items);
  EXPECT_EQ(s->Items->size(), 1u);
  EXPECT_EQ(Parse<Sample>(R"({"small":"1"})").error().Message(), "json: small: want an integer");
}

}  // namespace
}  // namespace halvorn::p2p::record
