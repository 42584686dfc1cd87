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

TEST(RouteTest, HostCommandAndFileRows) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", "/vms/x/exec", R"({})", 400, R"({"error":"Missing 'command' field"})"},
      {"POST", "/vms/exec", R"({"argv":[1]})", 400, R"({"error":"Missing 'command' field"})"},
      {"POST", "/vms/x/file", R"({"op":{"op":"list","path":"rel"}})", 409,
       R"({"exit_code":1,"error":"path must be absolute"})"},
      {"POST", "/vms/file", R"({"op":"list"})", 409,
       R"({"exit_code":1,"error":"path must be absolute"})"},
      {"POST", "/vms/x/file", "", 409, R"({"exit_code":1,"error":"path must be absolute"})"},
      {"GET", "/vms/x/exec", R"({"command":"true"})", 404,
       R"({"error":"Not available on a native machine"})"},
      {"POST", "/vms/x/exec/", R"({"command":"true"})", 404,
       R"({"error":"Not available on a native machine"})"},
      {"POST", "/vm/x/file", R"({})", 404, R"({"error":"Not available on a native machine"})"},
      // the terminal bridge is not served yet: an interactive body is left to the fallback
      {"POST", "/vms/x/exec", R"({"interactive":true,"command":"true"})", 404,
       R"({"error":"Not available on a native machine"})"},
  };
  API api;
  for (const auto& c : cases) {
    auto req = ParseRequest(c.method + " " + c.path + " HTTP/1.1\r\n\r\n", c.body);
    ASSERT_TRUE(req);
    Response resp = api.Route(*req);
    EXPECT_EQ(resp.Status, c.status) << c.path << " " << c.body;
    std::string got = resp.Raw ? *resp.Raw : base::WriteJSON(resp.Body);
    EXPECT_EQ(got, c.reply) << c.path << " " << c.body;
  }
}

}  // namespace
}  // namespace halvorn::control
