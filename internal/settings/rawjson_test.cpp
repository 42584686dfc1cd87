#include "settings/rawjson.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvorn::settings {
namespace {

using Members = std::map<std::string, std::string>;

TEST(ScanObject, KeepsEachValuesSourceText) {
  const std::vector<std::pair<std::string, Members>> cases = {
      {"{}", {}},
      {" null ", {}},
      {R"({"a":1})", {{"a", "1"}}},
      {"{ \"n\" : 1.0 ,\n\"big\":12345678901234567890123, \"e\": -2E+3 }",
       {{"n", "1.0"}, {"big", "12345678901234567890123"}, {"e", "-2E+3"}}},
      {R"({"s": "a\u00e9<\"}", "t": "x,y"})", {{"s", R"("a\u00e9<\"}")"}, {"t", R"("x,y")"}}},
      {R"({"o": {"b": [1, {"c": "]"}], "a": {}}, "z": null})",
       {{"o", R"({"b": [1, {"c": "]"}], "a": {}})"}, {"z", "null"}}},
      {R"({"k\u0041": true, "kA": false})", {{"kA", "false"}}},
      {R"({"": []})", {{"", "[]"}}},
  };
  for (const auto& [text, want] : cases) {
    auto got = ScanObject(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ScanObject, RefusesWhatIsNotOneObject) {
  for (std::string text :
       {"", "   ", "[1,2]", "\"s\"", "3", R"({"a": 1,})", R"({"a": 1} {})", R"({"a": 01})",
        "{\"a\": \"\xff\"}", R"({"a": 1, broken)", R"({'a': 1})"}) {
    EXPECT_FALSE(ScanObject(text)) << text;
  }
}

TEST(WriteObject, IndentsTwoSpacesAndKeepsTokens) {
  const std::vector<std::pair<Members, std::string>> cases = {
      {{}, "{}"},
      {{{"a", "1"}}, "{\n  \"a\": 1\n}"},
      {{{"b", "1.0"}, {"a", R"("x\u00e9<")"}}, "{\n  \"a\": \"x\\u00e9<\",\n  \"b\": 1.0\n}"},
      {{{"t", R"({"device":{"id":"i","name":"n"},"l":[1, 2],"e":{},"f":[]})"}},
       "{\n  \"t\": {\n    \"device\": {\n      \"id\": \"i\",\n      \"name\": \"n\"\n    },\n"
       "    \"l\": [\n      1,\n      2\n    ],\n    \"e\": {},\n    \"f\": []\n  }\n}"},
      {{{"a<b", R"(" { , : ")"}}, "{\n  \"a\\u003cb\": \" { , : \"\n}"},
  };
  for (const auto& [members, want] : cases) EXPECT_EQ(WriteObject(members), want);
}

TEST(WriteObject, ReadsBackTheSameMembers) {
  const Members m = {{"x", R"({"a" : [ 1 , "2" , { } ] })"}, {"y", "-0.5e-7"}, {"z", R"("\"\\")"}};
  auto back = ScanObject(WriteObject(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("y"), "-0.5e-7");
  EXPECT_EQ(back->at("z"), R"("\"\\")");
  EXPECT_EQ(back->at("x"), "{\n    \"a\": [\n      1,\n      \"2\",\n      {}\n    ]\n  }");
}

}  // namespace
}  // namespace halvorn::settings
