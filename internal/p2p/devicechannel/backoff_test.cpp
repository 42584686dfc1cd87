#include <gtest/gtest.h>

#include "p2p/devicechannel/devicechannel.h"
#include "p2p/devicechannel/wsconn.h"

namespace halvorn::p2p::devicechannel {
namespace {

TEST(Backoff, DoublesToThirtySeconds) {
  struct Case {
    int attempt;
    long long ms;
  };
  const Case cases[] = {{-3, 500}, {0, 500},   {1, 1000},  {2, 2000},  {3, 4000},
                        {4, 8000}, {5, 16000}, {6, 30000}, {7, 30000}, {1000000, 30000}};
  for (const auto& c : cases) EXPECT_EQ(Backoff(c.attempt).count(), c.ms) << c.attempt;
}

TEST(ParseTarget, ChannelURLs) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* hostHeader;
    const char* target;
  };
  const Case cases[] = {
      {"wss://cp.example/api/v1/device-channel", true, true, "cp.example", "443", "cp.example",
       "/api/v1/device-channel"},
      {"ws://127.0.0.1:8080/v1/device-channel?x=1", true, false, "127.0.0.1", "8080",
       "127.0.0.1:8080", "/v1/device-channel?x=1"},
      {"wss://[::1]:9/v1/device-channel", true, true, "::1", "9", "[::1]:9", "/v1/device-channel"},
      {"wss://h", true, true, "h", "443", "h", "/"},
      {"https://cp.example/v1/device-channel", false, false, "", "", "", ""},
      {"wss:///v1", false, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.url);
    EXPECT_EQ(t.has_value(), c.ok) << c.url;
    if (!t) continue;
    EXPECT_EQ(t->tls, c.tls) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->hostHeader, c.hostHeader) << c.url;
    EXPECT_EQ(t->target, c.target) << c.url;
  }
}

}  // namespace
}  // namespace halvorn::p2p::devicechannel
