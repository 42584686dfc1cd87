#include "delegation/requesthead.h"

#include <gtest/gtest.h>

namespace halvorn::delegation {
namespace {

TEST(RequestHead, FindsTheIdOfARequestWhereverItsMembersStand) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const std::string pad = R"("params":{"name":"x","arguments":{"s":"a\"}{,\\","n":[1,{"id":2}]}})";
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call",)" + pad + "}", "7"},
      {"{" + pad + R"(,"jsonrpc":"2.0","method":"tools/call","id":"a,b"})", R"("a,b")"},
      {" {\n\"id\" : 1.50 , \"method\" : \"ping\" ,\t" + pad + " } \n", "1.50"},
      {R"({"method":"ping","id":[1,{"k":"}"}]})", R"([1,{"k":"}"}])"},
      {R"({"method":"ping","id":null})", "null"},
      {R"({"\u0069d":3,"m\u0065thod":"ping"})", "3"},
      {R"({"id":1,"id":2,"method":"ping"})", "2"},
      // Not a request, or not one object.
      {R"({"method":"notifications/x",)" + pad + "}", std::nullopt},
      {R"({"id":1,"result":{}})", std::nullopt},
      {R"({"id":1,"method":5})", std::nullopt},
      {R"({"id":1,"method":"ping"} {})", std::nullopt},
      {R"({"id":1,"method":"ping")", std::nullopt},
      {R"([{"id":1,"method":"ping"}])", std::nullopt},
      {R"({"id":,"method":"ping"})", std::nullopt},
      {R"({"id":1 2,"method":"ping"})", std::nullopt},
      {R"({"id":1,"method":"ping",})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    for (size_t piece : {c.text.size() + 1, size_t{1}, size_t{3}}) {
      RequestHead head;
      for (size_t at = 0; at < c.text.size(); at += piece) head.feed(c.text.substr(at, piece));
      EXPECT_EQ(head.requestID(), c.id) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(RequestHead, AnIdTooLongToKeepCannotBeAnswered) {
  RequestHead longID, longKey;
  longID.feed(R"({"method":"ping","id":")" + std::string(5000, 'i') + "\"}");
  EXPECT_EQ(longID.requestID(), std::nullopt);
  longKey.feed(R"({"method":"ping",")" + std::string(100, 'k') + R"(":1,"id":4})");
  EXPECT_EQ(longKey.requestID(), "4") << "a long key of no interest changes nothing";
}

}  // namespace
}  // namespace halvorn::delegation
