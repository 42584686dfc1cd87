#include <gtest/gtest.h>

#include "control/control.h"

namespace halvorn::control {
namespace {

TEST(ParseRequestTest, RequestLineFields) {
  struct Case {
    std::string head;
    bool ok;
    std::string method, path, query;
  } cases[] = {
      {"GET /state?x=1 HTTP/1.1\r\n\r\n", true, "GET", "/state", "x=1"},
      {"get /a?b?c HTTP/1.1\r\n\r\n", true, "get", "/a", "b?c"},
      {"POST /p%20q\r\n\r\n", true, "POST", "/p%20q", ""},
      // Bare line feeds: the whole block is the request line; only two fields matter.
      {"GET /x HTTP/1.1\nHost: a\n\n", true, "GET", "/x", ""},
      {"  DELETE /remote/keys/1 HTTP/1.1  \r\n\r\n", true, "DELETE", "/remote/keys/1", ""},
      {"GET\r\n\r\n", false, "", "", ""},
      {"\r\n", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto req = ParseRequest(c.head, "");
    ASSERT_EQ(req.has_value(), c.ok) << c.head;
    if (!c.ok) continue;
    EXPECT_EQ(req->Method, c.method) << c.head;
    EXPECT_EQ(req->Path, c.path) << c.head;
    EXPECT_EQ(req->Query, c.query) << c.head;
  }
}

TEST(ParseRequestTest, BodyIsAnObjectOrEmpty) {
  struct Case {
    std::string raw;
    base::Json want;
  } cases[] = {
      {"", base::Json::object()},
      {"null", base::Json::object()},
      {"[1,2]", base::Json::object()},
      {"{broken", base::Json::object()},
      {R"({"a":"b","n":3})", base::Json{{"a", "b"}, {"n", 3.0}}},
  };
  for (const auto& c : cases) {
    auto req = ParseRequest("POST / HTTP/1.1\r\n\r\n", c.raw);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->Body, c.want) << c.raw;
    EXPECT_EQ(req->Raw, c.raw);
  }
  auto req = ParseRequest("POST / HTTP/1.1\r\n\r\n", R"({"n":3})");
  EXPECT_TRUE(req->Body["n"].is_number_float());
}

TEST(ParseRequestTest, CompressionWantedWhenHeaderSaysSo) {
  EXPECT_TRUE(ParseRequest("GET / HTTP/1.1\r\nX-Tandrel-Gzip: 1\r\n\r\n", "")->Gzip);
  EXPECT_TRUE(ParseRequest("GET / HTTP/1.1\r\nx-tandrel-gzip: 1\r\n\r\n", "")->Gzip);
  EXPECT_FALSE(ParseRequest("GET / HTTP/1.1\r\nX-Tandrel-Gzip: 0\r\n\r\n", "")->Gzip);
  EXPECT_FALSE(ParseRequest("GET / HTTP/1.1\r\n\r\n", "")->Gzip);
}

}  // namespace
}  // namespace halvorn::control
