#include "base/jsonbody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvorn::base {
namespace {

TEST(LenientBodyTest, NumbersAreTruncatedAndClamped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    double in;
    int64_t want;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.0, 0},
      {9.3e18, kMax},
      {-9.3e18, kMin},
      {9223372036854775807.0, kMax},
      {-9223372036854775808.0, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateClamped(c.in), c.want) << c.in;
  Json body = {{"s", "x"}, {"n", 3.5}, {"b", true}, {"a", {1}}};
  EXPECT_EQ(bodyString(body, "n"), std::nullopt);
  EXPECT_EQ(bodyInt(body, "n"), 3);
  EXPECT_EQ(bodyInt(body, "s"), std::nullopt);
  EXPECT_EQ(bodyBool(body, "b"), true);
  EXPECT_EQ(bodyBool(body, "missing"), std::nullopt);
  EXPECT_EQ(bodyArray(body, "s"), nullptr);
  EXPECT_EQ(bodyStringOr({{"s", ""}}, "s", "def"), "def");
}

TEST(LenientBodyTest, IntegersBeyondDoublePrecisionStayExact) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* json;
    int64_t want;
  } cases[] = {
      {R"({"n": 9007199254740993})", 9007199254740993},
      {R"({"n": -9007199254740993})", -9007199254740993},
      {R"({"n": 9223372036854775807})", kMax},
      {R"({"n": 18446744073709551615})", kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(bodyInt(Json::parse(c.json), "n"), c.want) << c.json;
}

}  // namespace
}  // namespace halvorn::base
