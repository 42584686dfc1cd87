#include "p2p/sockopt/sockopt.h"

#include <mutex>
#include <thread>
#include <vector>

#include "p2p/sockopt/splice_internal.h"

namespace halvorn::p2p::sockopt {
namespace {

// Writes all of `data`; with `guard`, each write gets `deadline` to make progress and the
// 4th deadline in a row that passes without one byte written fails.
bool writeAll(net::Conn& dst, std::string_view data, bool guard, base::Clock::duration deadline) {
  int stalls = 0;
  while (!data.empty()) {
    if (guard) dst.SetWriteDeadline(base::Clock::now() + deadline);
    auto r = dst.Write(data);
    if (r.n > 0) stalls = 0;
    if (!r.status) {
      if (!guard || !r.status.error().Is(base::ErrTimeout)) return false;
      if (r.n == 0 && ++stalls > kMaxGuardedStalls) return false;
    }
    data.remove_prefix(r.n);
  }
  if (guard) dst.SetWriteDeadline(std::nullopt);
  return true;
}

template <typename CloseBoth>
uint64_t pump(net::Conn& dst, net::Conn& src, bool guard, base::Clock::duration deadline,
              CloseBoth& closeBoth) {
  std::vector<char> buf(kCopyBufferSize);
  uint64_t total = 0;
  bool eof = false;
  while (true) {
    auto n = src.Read(buf);
    if (!n) break;
    if (*n == 0) {
      eof = true;
      break;
    }
    if (!writeAll(dst, std::string_view(buf.data(), *n), guard, deadline)) {
      closeBoth();
      return total;
    }
    total += *n;
  }
  if (auto* cw = dynamic_cast<net::CloseWriter*>(&dst)) {
    (void)cw->CloseWrite();
    return total;
  }
  if (!eof) closeBoth();
  return total;
}

}  // namespace

net::SocketConn* tcpOf(net::Conn& conn) {
  for (net::Conn* c = &conn; c != nullptr; c = c->Inner()) {
    if (auto* s = dynamic_cast<net::SocketConn*>(c)) return s->IsTCP() ? s : nullptr;
  }
  return nullptr;
}

void TuneInteractive(net::Conn& conn, bool keepAlive) {
  auto* tcp = tcpOf(conn);
  if (!tcp) return;
  tcp->Control([&](int fd) {
    setNoDelay(fd);
    if (keepAlive) setKeepAlive(fd, InteractiveKeepAlive);
  });
}

void TuneSocket(int fd, const KeepAlive& ka) {
  setNoDelay(fd);
  setKeepAlive(fd, ka);
}

void SetUserTimeout(net::Conn& conn, int seconds) {
  auto* tcp = tcpOf(conn);
  if (!tcp) return;
  tcp->Control([&](int fd) { setUserTimeout(fd, seconds); });
}

void BoundStalledPeer(net::Conn& conn) { SetUserTimeout(conn, kRelayedLegMaxRTSeconds); }

SpliceCounts spliceWith(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b, bool guardA,
                        bool guardB, base::Clock::duration guardedWriteDeadline) {
  TuneInteractive(*a, false);
  TuneInteractive(*b, false);
  std::once_flag once;
  auto closeBoth = [&] {
    std::call_once(once, [&] {
      a->Close();
      b->Close();
    });
  };
  SpliceCounts counts;
  {
    std::jthread aToB([&] { counts.aToB = pump(*b, *a, guardB, guardedWriteDeadline, closeBoth); });
    counts.bToA = pump(*a, *b, guardA, guardedWriteDeadline, closeBoth);
  }
  closeBoth();
  return counts;
}

SpliceCounts Splice(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b, bool guardA,
                    bool guardB) {
  return spliceWith(std::move(a), std::move(b), guardA, guardB, kGuardedWriteDeadline);
}

}  // namespace halvorn::p2p::sockopt
