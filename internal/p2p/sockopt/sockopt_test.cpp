#include "p2p/sockopt/sockopt.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "base/nothreads_posix_test.h"
#include "p2p/net/tcp_pair_test.h"
#include "p2p/sockopt/splice_internal.h"

namespace halvorn::p2p::sockopt {
namespace {

using namespace std::chrono_literals;
using net::Clock;

std::shared_ptr<net::SocketConn> unixConn() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::close(sv[1]);
  return net::SocketConn::Adopt(base::Fd(sv[0]));
}

// A layer over another connection, as TLS is: only Inner() matters here.
class Layer : public net::Conn {
 public:
  explicit Layer(std::shared_ptr<net::Conn> inner) : inner_(std::move(inner)) {}
  base::Result<size_t> Read(std::span<char> b) override { return inner_->Read(b); }
  net::WriteResult Write(std::string_view d) override { return inner_->Write(d); }
  void Close() override { inner_->Close(); }
  void SetReadDeadline(net::Deadline d) override { inner_->SetReadDeadline(d); }
  void SetWriteDeadline(net::Deadline d) override { inner_->SetWriteDeadline(d); }
  void SetContext(const base::Context& c) override { inner_->SetContext(c); }
  net::Conn* Inner() override { return inner_.get(); }
  net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  std::shared_ptr<net::Conn> inner_;
};

int intOpt(net::SocketConn& c, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  c.Control([&](int fd) {
    if (::getsockopt(fd, level, name, &v, &len) != 0) v = -1;
  });
  return v;
}

TEST(TuneTest, ReachesTheTCPSocketThroughLayersAndLeavesOthersAlone) {
  auto [c, s] = net::testing::LoopbackTCPPair();
  Layer layered(std::make_shared<Layer>(c));
  TuneInteractive(layered, true);
  EXPECT_EQ(intOpt(*c, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOpt(*c, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOpt(*c, IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(intOpt(*c, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(intOpt(*c, IPPROTO_TCP, TCP_KEEPCNT), 3);

  TuneInteractive(*s, false);  // no-delay only; keep-alive stays as it was
  EXPECT_EQ(intOpt(*s, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOpt(*s, SOL_SOCKET, SO_KEEPALIVE), 0);

  Layer overLayer(std::make_shared<Layer>(c));
  SetUserTimeout(overLayer, 30);
  EXPECT_EQ(intOpt(*c, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  BoundStalledPeer(*s);
  EXPECT_EQ(intOpt(*s, IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);

  // Not TCP, directly or under a layer: nothing is set and nothing is reported.
  auto u = unixConn();
  Layer overUnix(u);
  TuneInteractive(overUnix, true);
  SetUserTimeout(overUnix, 30);
  EXPECT_EQ(tcpOf(overUnix), nullptr);
  EXPECT_EQ(intOpt(*u, SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(tcpOf(layered), c.get());
}

std::string readAll(net::Conn& c, Clock::duration within = 10s) {
  std::string out;
  char buf[65536];
  c.SetReadDeadline(Clock::now() + within);
  while (true) {
    auto n = c.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// x <-> a =splice= b <-> y
struct Spliced {
  std::shared_ptr<net::SocketConn> x, a, b, y;
  std::future<SpliceCounts> done;
};

Spliced startSplice(bool guardA, bool guardB, Clock::duration deadline,
                    const std::function<void(Spliced&)>& before = {}) {
  auto p = net::testing::LoopbackTCPPair();
  auto q = net::testing::LoopbackTCPPair();
  Spliced s{p.near, p.far, q.near, q.far, {}};
  if (before) before(s);
  s.done = std::async(std::launch::async, [a = s.a, b = s.b, guardA, guardB, deadline] {
    return spliceWith(a, b, guardA, guardB, deadline);
  });
  return s;
}

TEST(SpliceTest, WithoutAThreadItEndsAtOnceClosingBoth) {
  auto p = net::testing::LoopbackTCPPair();
  auto q = net::testing::LoopbackTCPPair();
  SpliceCounts counts;
  {
    base::NoNewThreads limit;
    ASSERT_TRUE(limit.Ok());
    counts = Splice(p.near, q.near, false, false);
  }
  ASSERT_TRUE(counts.err);
  EXPECT_EQ(counts.err->Message().rfind("splice: no thread: ", 0), 0u) << counts.err->Message();
  for (auto* far : {p.far.get(), q.far.get()}) {
    char buf[16];
    far->SetReadDeadline(Clock::now() + 10s);
    auto n = far->Read(buf);
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 0u);
  }
}

TEST(SpliceTest, HalfCloseInEitherDirectionKeepsTheOtherFlowing) {
  for (bool fromX : {true, false}) {
    auto s = startSplice(false, false, kGuardedWriteDeadline);
    auto& first = fromX ? *s.x : *s.y;
    auto& second = fromX ? *s.y : *s.x;
    ASSERT_TRUE(first.Write("request").status);
    ASSERT_TRUE(first.CloseWrite());
    EXPECT_EQ(readAll(second), "request") << fromX;  // the end of stream came through
    EXPECT_EQ(s.done.wait_for(100ms), std::future_status::timeout);
    const std::string reply(300000, 'r');
    ASSERT_TRUE(second.Write(reply).status);
    ASSERT_TRUE(second.CloseWrite());
    EXPECT_EQ(readAll(first).size(), reply.size()) << fromX;
    ASSERT_EQ(s.done.wait_for(10s), std::future_status::ready);
    auto counts = s.done.get();
    EXPECT_EQ(fromX ? counts.aToB : counts.bToA, 7u);
    EXPECT_EQ(fromX ? counts.bToA : counts.aToB, reply.size());
    char buf[1];
    EXPECT_TRUE(s.a->Read(buf).error().Is(base::ErrClosed));
    EXPECT_TRUE(s.b->Read(buf).error().Is(base::ErrClosed));
  }
}

TEST(SpliceTest, AnUnguardedWriteErrorEndsItAtOnce) {
  auto s = startSplice(false, false, kGuardedWriteDeadline);
  ASSERT_TRUE(s.x->Write("hello").status);
  EXPECT_EQ(readAll(*s.y, 200ms), "hello");
  // y goes away with a reset; the next writes into b fail.
  s.y->Control([](int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  });
  s.y->Close();
  for (int i = 0; i < 50 && s.done.wait_for(20ms) != std::future_status::ready; ++i) {
    (void)s.x->Write(std::string(4096, 'w'));
  }
  ASSERT_EQ(s.done.wait_for(5s), std::future_status::ready);
  // x's side was closed too, although x never ended its stream.
  std::string rest = readAll(*s.x, 5s);
  EXPECT_TRUE(rest.empty());
}

TEST(SpliceTest, AResetIsPassedOnAsAnErrorNotAnEndOfStream) {
  auto s = startSplice(false, false, kGuardedWriteDeadline);
  ASSERT_TRUE(s.y->Write("partial").status);
  EXPECT_EQ(readAll(*s.x, 2s), "partial");
  // y's side breaks with a reset (the association dissolved; nothing else uses y): b's read
  // fails, and the splice returns that failure instead of passing an end of stream on.
  s.y->Control([](int fd) {
    setAbortiveClose(fd);
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    ::connect(fd, &unspec, sizeof unspec);
  });
  ASSERT_EQ(s.done.wait_for(5s), std::future_status::ready);
  auto counts = s.done.get();
  ASSERT_TRUE(counts.err);
  EXPECT_FALSE(counts.err->Is(base::ErrClosed)) << counts.err->Message();
  EXPECT_EQ(counts.bToA, 7u);
}

void smallBuffers(Spliced& s) {
  int small = 8192;
  s.b->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small); });
  s.y->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small); });
}

TEST(SpliceTest, AGuardedPeerThatAcceptsNothingEndsItAfterFourDeadlines) {
  const auto deadline = 150ms;
  auto s = startSplice(false, true, deadline, smallBuffers);
  const std::string flood(16 << 20, 'f');  // far more than the buffers hold
  // Before the feeder: the splice's first write to the peer may start before the feeder's
  // thread returns.
  auto start = Clock::now();
  auto feeder = std::async(std::launch::async, [&] {
    s.x->SetWriteDeadline(Clock::now() + 20s);
    return s.x->Write(flood);
  });
  ASSERT_EQ(s.done.wait_for(20s), std::future_status::ready);
  auto took = Clock::now() - start;
  EXPECT_GE(took, 4 * deadline);
  (void)feeder.get();
}

// Loopback segments are 64 KiB, so a receive buffer smaller than a few of them would open
// its window only through backed-off zero-window probes: keep it larger here.
void smallSendBuffer(Spliced& s) {
  int small = 8192, receive = 1 << 20;
  s.b->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small); });
  s.y->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive); });
}

TEST(SpliceTest, AGuardedPeerThatKeepsTakingBytesStaysConnected) {
  const auto deadline = 200ms;
  auto s = startSplice(false, true, deadline, smallSendBuffer);
  const std::string flood(64 << 20, 'f');
  auto feeder = std::async(std::launch::async, [&] {
    s.x->SetWriteDeadline(Clock::now() + 30s);
    return s.x->Write(flood);
  });
  // Slow but steady: a few kilobytes per deadline period, for well over four periods.
  size_t got = 0;
  auto until = Clock::now() + 12 * deadline;
  char buf[65536];
  while (Clock::now() < until) {
    s.y->SetReadDeadline(Clock::now() + deadline);
    auto n = s.y->Read(buf);
    if (n && *n > 0) got += *n;
    std::this_thread::sleep_for(deadline / 3);
  }
  EXPECT_GT(got, 0u);
  EXPECT_EQ(s.done.wait_for(0s), std::future_status::timeout);
  // Once y stops taking bytes the guard ends it.
  ASSERT_EQ(s.done.wait_for(20s), std::future_status::ready);
  (void)feeder.get();
}

}  // namespace
}  // namespace halvorn::p2p::sockopt
