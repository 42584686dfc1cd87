#include <gtest/gtest.h>

#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {
namespace {

TEST(NewEndpoint, Normalises) {
  struct Case {
    const char* text;
    const char* base;  // String()
    const char* channel;
  };
  const Case cases[] = {
      {"https://cp.example/", "https://cp.example/api", "wss://cp.example/api/v1/device-channel"},
      {"  https://cp.example///  ", "https://cp.example/api",
       "wss://cp.example/api/v1/device-channel"},
      {"https://cp.example", "https://cp.example/api", "wss://cp.example/api/v1/device-channel"},
      {"http://localhost:8080", "http://localhost:8080", "ws://localhost:8080/v1/device-channel"},
      {"https://printer.local", "https://printer.local", "wss://printer.local/v1/device-channel"},
      {"https://cp.example/svc/", "https://cp.example/svc",
       "wss://cp.example/svc/v1/device-channel"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", "ws://127.0.0.1:9/v1/device-channel"},
      // Loopback but not "local": the path rule still adds /api.
      {"http://127.0.0.2:9", "http://127.0.0.2:9/api", "ws://127.0.0.2:9/api/v1/device-channel"},
      {"http://[::1]:9", "http://[::1]:9/api", "ws://[::1]:9/api/v1/device-channel"},
      // Case matters for the local rule.
      {"https://LOCALHOST", "https://LOCALHOST/api", "wss://LOCALHOST/api/v1/device-channel"},
      {"https://cp.example/api?x=1", "https://cp.example/api?x=1",
       "wss://cp.example/api/v1/device-channel?x=1"},
  };
  for (const auto& c : cases) {
    auto e = NewEndpoint(c.text);
    ASSERT_TRUE(e) << c.text << ": " << e.error().Message();
    EXPECT_EQ(e->String(), c.base) << c.text;
    EXPECT_EQ(e->DeviceChannelURL(), c.channel) << c.text;
  }
}

TEST(NewEndpoint, RefusesBadBasesQuotingTheInput) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"cp.example", R"(bad control-plane base "cp.example")"},
      {"https://", R"(bad control-plane base "https://")"},
      {" /just/a/path ", R"(bad control-plane base " /just/a/path ")"},
      {"https://bad host", R"(bad control-plane base "https://bad host")"},
      {"", R"(bad control-plane base "")"},
      // Clear text only to this machine.
      {"http://cp.example",
       R"(bad control-plane base "http://cp.example": https is required except for this machine)"},
      {"http://printer.local",
       R"(bad control-plane base "http://printer.local": https is required except for this machine)"},
      {"http://127.0.0.1.nip.io",
       R"(bad control-plane base "http://127.0.0.1.nip.io": https is required except for this machine)"},
      {"ftp://127.0.0.1",
       R"(bad control-plane base "ftp://127.0.0.1": https is required except for this machine)"},
  };
  for (const auto& c : cases) {
    auto e = NewEndpoint(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().Message(), c.want);
  }
}

TEST(IsLoopbackHost, OnlyThisMachine) {
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"localhost", true},   {"127.0.0.1", true},   {"127.255.3.4", true},
      {"::1", true},         {"128.0.0.1", false},  {"127.0.0", false},
      {"127.0.0.1.", false}, {"127.00.0.1", false}, {"127.0.0.256", false},
      {"x.local", false},    {"LOCALHOST", false},  {"::2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.want) << c.host;
}

TEST(Endpoint, JoinsPathsWithOneSlash) {
  auto api = NewEndpoint("https://cp.example");
  auto bare = NewEndpoint("http://localhost:1");
  auto slash = NewEndpoint("https://cp.example/svc/");
  ASSERT_TRUE(api && bare && slash);
  EXPECT_EQ(api->URL("/v1/devices"), "https://cp.example/api/v1/devices");
  EXPECT_EQ(api->URL("v1/devices"), "https://cp.example/api/v1/devices");
  EXPECT_EQ(bare->URL("/v1/devices"), "http://localhost:1/v1/devices");
  EXPECT_EQ(slash->URL("/v1/x"), "https://cp.example/svc/v1/x");
  EXPECT_EQ(api->EscapedURL("/v1/connections/a%2F..%2Fb/complete"),
            "https://cp.example/api/v1/connections/a%2F..%2Fb/complete");
}

}  // namespace
}  // namespace halvorn::p2p::controlplane
