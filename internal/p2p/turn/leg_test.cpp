#include "p2p/turn/leg.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "p2p/net/tcp_pair_test.h"

namespace halvorn::p2p::turn {
namespace {

using namespace std::chrono_literals;
using net::Clock;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Everything until the end of stream, or the error that came instead.
base::Result<std::string> readAll(net::Conn& c) {
  std::string got;
  std::vector<char> buf(70000);
  while (true) {
    auto n = c.Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return got;
    got.append(buf.data(), *n);
  }
}

base::Status writeThenEnd(FramedLeg& leg, const std::string& data) {
  if (auto r = leg.Write(data); !r.status) return r.status;
  return leg.CloseWrite();
}

TEST(FramedLeg, EveryByteArrivesWhicheverSideEndsFirst) {
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst ? "near ends first" : "far ends first");
    auto p = net::testing::LoopbackTCPPair();
    auto near = FramedLeg::New(p.near, "near", false);
    auto far = FramedLeg::New(p.far, "far", false);
    // Several windows each way, at once.
    auto up = randomBytes(5 * kLegWindow + 17, 1), down = randomBytes(3 * kLegWindow + 3, 2);
    auto first = nearFirst ? near : far;
    auto second = nearFirst ? far : near;
    auto& firstData = nearFirst ? up : down;
    auto& secondData = nearFirst ? down : up;
    auto ended = std::async(std::launch::async, [&] { return writeThenEnd(*first, firstData); });
    auto readBySecond = std::async(std::launch::async, [&] { return readAll(*second); });
    ASSERT_TRUE(ended.get());
    // The second side learns of the first's end only after every byte, and still writes.
    auto got = readBySecond.get();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, firstData);
    auto readByFirst = std::async(std::launch::async, [&] { return readAll(*first); });
    ASSERT_TRUE(writeThenEnd(*second, secondData));
    auto back = readByFirst.get();
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, secondData);
    // Both ends close cleanly: each waits for the other's confirmation, not for the linger.
    auto start = Clock::now();
    std::jthread closeFar([&] { far->Close(); });
    near->Close();
    closeFar.join();
    EXPECT_LT(Clock::now() - start, kLegCloseLinger / 2);
    EXPECT_EQ(near->BytesSent(), up.size());
    EXPECT_EQ(far->BytesReceived(), up.size());
  }
}

TEST(FramedLeg, AConnectionThatEndsWithoutAnEndOfStreamIsAnError) {
  struct Case {
    const char* name;
    // What the raw far side does after some data frames went through.
    std::function<void(net::SocketConn&)> end;
    const char* why;
  };
  const Case cases[] = {
      {"FIN", [](net::SocketConn& c) { (void)c.CloseWrite(); }, "without an end of stream"},
      {"closed", [](net::SocketConn& c) { c.Close(); }, "without an end of stream"},
      {"an end announcing more bytes",
       [](net::SocketConn& c) {
         (void)c.Write(std::string("\x03\0\0\0\x08\0\0\0\0\0\0\x10\0", 13));
       },
       "announced 4096 bytes"},
      {"a frame of an unknown type",
       [](net::SocketConn& c) { (void)c.Write(std::string("\x09\0\0\0\0", 5)); }, "bad frame"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = net::testing::LoopbackTCPPair();
    auto near = FramedLeg::New(p.near, "to peer", false);
    // One data frame of 3 bytes, as the other end would write it.
    ASSERT_TRUE(p.far
                    ->Write(std::string("\x01\0\0\0\x03"
                                        "abc",
                                        8))
                    .status);
    tc.end(*p.far);
    std::string got;
    std::vector<char> buf(100);
    base::Result<size_t> n;
    while ((n = near->Read(buf)) && *n > 0) got.append(buf.data(), *n);
    EXPECT_EQ(got, "abc");  // what arrived before the break is still delivered
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().Message().find("relayed leg to peer broken after 0 bytes sent, 3 received"),
              std::string::npos)
        << n.error().Message();
    EXPECT_NE(n.error().Message().find(tc.why), std::string::npos) << n.error().Message();
    // The writer sees the same error.
    EXPECT_FALSE(near->Write("more").status);
    near->Close();
  }
}

TEST(FramedLeg, AReaderThatStopsHoldsTheWriterBackAtOneWindow) {
  auto p = net::testing::LoopbackTCPPair();
  auto near = FramedLeg::New(p.near, "near", false);
  auto far = FramedLeg::New(p.far, "far", false);
  auto data = randomBytes(2 * kLegWindow, 3);
  near->SetWriteDeadline(Clock::now() + 500ms);
  auto r = near->Write(data);
  // Nobody reads on the far side: exactly one window went out, then the deadline passed.
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().Is(base::ErrTimeout));
  EXPECT_EQ(r.n, kLegWindow);
  // Reading opens the window again and the rest follows.
  near->SetWriteDeadline(std::nullopt);
  auto rest = std::async(std::launch::async, [&] {
    auto w = near->Write(std::string_view(data).substr(r.n));
    return w.status && near->CloseWrite();
  });
  auto got = readAll(*far);
  ASSERT_TRUE(rest.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, data);
}

}  // namespace
}  // namespace halvorn::p2p::turn
