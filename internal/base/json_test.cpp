#include "base/json.h"

#include <gtest/gtest.h>

namespace halvorn::base {
namespace {

TEST(WriteJSON, Cases) {
  struct Case {
    const char* name;
    Json value;
    std::string want;
  };
  const Case cases[] = {
      {"html characters escaped", Json{{"a", "<b>&"}}, R"({"a":"\u003cb\u003e\u0026"})"},
      {"line and paragraph separators escaped", Json("x\u2028y\u2029"), R"("x\u2028y\u2029")"},
      {"invalid utf-8 becomes replacement", Json(std::string("a\xff" "b")), "\"a\xef\xbf\xbd" "b\""},
      {"key order kept", Json{{"z", 1}, {"a", 2}}, R"({"z":1,"a":2})"},
      {"empty list", Json{{"list", Json::array()}}, R"({"list":[]})"},
      {"whole double without fraction", Json{{"n", 5.0}, {"f", 0.5}}, R"({"n":5,"f":0.5})"},
      {"non-ascii kept raw", Json("é"), "\"é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteJSON(c.value), c.want) << c.name;
}

TEST(WriteJSON, SortedKeysAndIndent) {
  SortedJson v{{"b", 1}, {"a", {1, 2}}};
  EXPECT_EQ(WriteJSON(v), R"({"a":[1,2],"b":1})");
  EXPECT_EQ(WriteJSON(Json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

TEST(ParseJSON, ReportsFailureWithoutThrowing) {
  bool ok = true;
  ParseJSON("{\"a\":", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ParseJSON("[1]", &ok)[0], 1);
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace halvorn::base
