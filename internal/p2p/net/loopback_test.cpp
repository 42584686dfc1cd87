// Sockets over loopback through the package's own calls only, so that each platform's socket
// file runs them.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "p2p/net/net.h"

namespace halvorn::p2p::net {
namespace {

using namespace std::chrono_literals;

TEST(LoopbackTest, BothFamiliesCarryBytesAndNameBothEnds) {
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    auto l = Listener::ListenTCP(host, 0);
    ASSERT_TRUE(l) << l.error().Message();
    const int port = (*l)->Port();
    ASSERT_GT(port, 0);
    auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
    // Closed on the way out, so that a failed dial leaves no Accept waiting.
    struct CloseOnExit {
      Listener& l;
      ~CloseOnExit() { l.Close(); }
    } closer{**l};
    auto c = DialTCP(base::Context::Background().WithTimeout(5s), host, port);
    ASSERT_TRUE(c) << c.error().Message();
    auto s = accepted.get();
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_TRUE((*c)->IsTCP());
    EXPECT_TRUE((*s)->IsTCP());

    EXPECT_EQ((*c)->RemoteAddr().ip, host);
    EXPECT_EQ((*c)->RemoteAddr().port, port);
    EXPECT_EQ((*s)->LocalAddr().ip, host);
    EXPECT_EQ((*s)->LocalAddr().port, port);
    EXPECT_EQ((*s)->RemoteAddr().ip, (*c)->LocalAddr().ip);
    EXPECT_EQ((*s)->RemoteAddr().port, (*c)->LocalAddr().port);

    const std::string payload(100000, 'x');
    auto sent = std::async(std::launch::async, [&] {
      auto w = (*c)->Write(payload);
      EXPECT_TRUE((*c)->CloseWrite());
      return w;
    });
    std::string got;
    char buf[4096];
    (*s)->SetReadDeadline(Clock::now() + 10s);
    while (true) {
      auto n = (*s)->Read(buf);
      ASSERT_TRUE(n) << n.error().Message();
      if (*n == 0) break;
      got.append(buf, *n);
    }
    auto w = sent.get();
    EXPECT_TRUE(w.status);
    EXPECT_EQ(w.n, payload.size());
    EXPECT_EQ(got, payload);

    (*l)->Close();
    auto after = (*l)->Accept();
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().Is(base::ErrClosed));
  }
}

TEST(LoopbackTest, ListenTakesOnlyAddressLiterals) {
  auto named = Listener::ListenTCP("localhost", 0);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().Message(), "listen tcp localhost:0: not an IP address");
  auto v6 = Listener::ListenTCP("::1", 0);
  ASSERT_TRUE(v6) << v6.error().Message();
  auto taken = Listener::ListenTCP("::1", (*v6)->Port());
  ASSERT_FALSE(taken);
  EXPECT_NE(
      taken.error().Message().find("listen tcp [::1]:" + std::to_string((*v6)->Port()) + ": bind"),
      std::string::npos)
      << taken.error().Message();
}

}  // namespace
}  // namespace halvorn::p2p::net
