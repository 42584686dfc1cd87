#include "json_indent.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

TEST(IndentJSONTest, KeepsOrderNumbersAndEscapes) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"z":1,"a":[1.50,2e3,{}],"e":[],"s":"a\"b\\\u003c{,:}"})",
       "{\n  \"z\": 1,\n  \"a\": [\n    1.50,\n    2e3,\n    {}\n  ],\n  \"e\": [],\n"
       "  \"s\": \"a\\\"b\\\\\\u003c{,:}\"\n}"},
      {" \n{ \"a\" :\t{\"b\": null} }\n\n", "{\n  \"a\": {\n    \"b\": null\n  }\n}"},
      {"5", "5"},
      {"\"text\"", "\"text\""},
      {"{}", "{}"},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{\"a\":1}{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(IndentJSON(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace halvorn
