#include "p2p/sockopt/sockopt.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "p2p/sockopt/splice_internal.h"

namespace halvorn::p2p::sockopt {
namespace {

// Writes all of `data`; with `guard`, each write gets `deadline` to make progress and the
// 4th deadline in a row that passes without one byte written fails.
base::Status writeAll(net::Conn& dst, std::string_view data, bool guard,
                      base::Clock::duration deadline) {
  int stalls = 0;
  while (!data.empty()) {
    if (guard) dst.SetWriteDeadline(base::Clock::now() + deadline);
    auto r = dst.Write(data);
    if (r.n > 0) stalls = 0;
    if (!r.status) {
      if (!guard || !r.status.error().Is(base::ErrTimeout)) return r.status;
      if (r.n == 0 && ++stalls > kMaxGuardedStalls) {
        return base::Fail(
            base::Errorf("no byte written for {} s",
                         (kMaxGuardedStalls + 1) *
                             std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
      }
    }
    data.remove_prefix(r.n);
  }
  if (guard) dst.SetWriteDeadline(std::nullopt);
  return {};
}

// The first failure of either direction.
class FirstError {
 public:
  void note(const base::Error& e) {
    std::lock_guard lk(mu_);
    if (!err_) err_ = e;
  }
  std::optional<base::Error> get() {
    std::lock_guard lk(mu_);
    return err_;
  }

 private:
  std::mutex mu_;  // guards err_
  std::optional<base::Error> err_;
};

// A TCP connection below `c` is reset when closed, so its peer sees the failure as one.
void abortOnClose(net::Conn& c) {
  if (auto* tcp = tcpOf(c)) tcp->Control(setAbortiveClose);
}

template <typename CloseBoth>
uint64_t pump(net::Conn& dst, net::Conn& src, bool guard, base::Clock::duration deadline,
              CloseBoth& closeBoth, FirstError& failed) {
  auto abort = [&](const base::Error& why) {
    failed.note(why);
    abortOnClose(dst);
    abortOnClose(src);
    closeBoth();
  };
  std::vector<char> buf(kCopyBufferSize);
  uint64_t total = 0;
  while (true) {
    auto n = src.Read(buf);
    if (!n) {
      abort(n.error());
      return total;
    }
    if (*n == 0) break;
    if (auto st = writeAll(dst, std::string_view(buf.data(), *n), guard, deadline); !st) {
      abort(st.error());
      return total;
    }
    total += *n;
  }
  if (auto* cw = dynamic_cast<net::CloseWriter*>(&dst)) (void)cw->CloseWrite();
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
  FirstError failed;
  {
    std::optional<std::jthread> aToB;
    try {
      aToB.emplace(
          [&] { counts.aToB = pump(*b, *a, guardB, guardedWriteDeadline, closeBoth, failed); });
    } catch (const std::system_error& e) {
      // At the thread limit: this splice ends at once, the process goes on.
      failed.note(base::Errorf("splice: no thread: {}", e.what()));
    }
    if (aToB) counts.bToA = pump(*a, *b, guardA, guardedWriteDeadline, closeBoth, failed);
  }
  closeBoth();
  counts.err = failed.get();
  return counts;
}

SpliceCounts Splice(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b, bool guardA,
                    bool guardB) {
  return spliceWith(std::move(a), std::move(b), guardA, guardB, kGuardedWriteDeadline);
}

}  // namespace halvorn::p2p::sockopt
