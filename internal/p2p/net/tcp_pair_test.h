// For tests: a connected pair of sockets over loopback TCP.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "p2p/net/net.h"

namespace halvorn::p2p::net::testing {

struct TCPPair {
  std::shared_ptr<SocketConn> near, far;  // dialled side, accepted side
};

inline TCPPair LoopbackTCPPair() {
  auto l = Listener::ListenTCP("127.0.0.1", 0);
  EXPECT_TRUE(l);
  auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto c = DialTCP(base::Context::Background().WithTimeout(std::chrono::seconds(5)), "127.0.0.1",
                   (*l)->Port());
  EXPECT_TRUE(c);
  auto s = accepted.get();
  EXPECT_TRUE(s);
  return {*c, *s};
}

}  // namespace halvorn::p2p::net::testing
