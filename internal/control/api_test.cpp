#include "control/api.h"

#include <gtest/gtest.h>

namespace halvorn::control {
namespace {

TEST(RouteTest, HealthAndFallback) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/health", 0,
       R"({"status":"ok","service":"tandrel-halvorn","debugEnabled":false,"hostOS":")" +
           std::string(kHostOS) + R"(","hostAPI":2})"},
      {"POST", "/health", 404, R"({"error":"Not available on a native machine"})"},
      {"get", "/health", 404, R"({"error":"Not available on a native machine"})"},
      {"GET", "/health/", 404, R"({"error":"Not available on a native machine"})"},
      {"PUT", "/state", 404, R"({"error":"Not available on a native machine"})"},
  };
  API api;
  for (const auto& c : cases) {
    auto req = ParseRequest(c.method + " " + c.path + " HTTP/1.1\r\n\r\n", "");
    ASSERT_TRUE(req);
    Response resp = api.Route(*req);
    EXPECT_EQ(resp.Status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(base::WriteJSON(resp.Body), c.body) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace halvorn::control
