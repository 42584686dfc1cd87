// Bulk copies for run.py:
//   relay_bench sink                        accepts connections, reads each to its end, closes
//   relay_bench push PORT BYTES             sends BYTES to 127.0.0.1:PORT, half-closes, waits
//                                           for the end; prints "seconds S"
//   relay_bench relay HOST PORT USER BYTES  (credential in TURN_CREDENTIAL) the same BYTES
//                                           through a TCP allocation on the relay, its data
//                                           connection spliced to a local sink, and directly
//                                           to that sink; prints "relay S" and "direct S"
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "p2p/net/net.h"
#include "p2p/sockopt/sockopt.h"
#include "p2p/turn/turn.h"

namespace {

using namespace halvorn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 65536;
constexpr auto kTimeout = 10s;
constexpr int kRounds = 3;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts what arrives on each accepted connection and reports when `want` bytes are in.
class Sink {
 public:
  Sink() {
    auto l = p2p::net::Listener::ListenTCP("127.0.0.1", 0);
    if (!l) std::abort();
    listener_ = std::move(*l);
    thread_ = std::jthread([this] {
      while (true) {
        auto c = listener_->Accept();
        if (!c) return;
        std::jthread([this, c = *c] { drain(c); }).detach();
      }
    });
  }
  ~Sink() { listener_->Close(); }
  int Port() const { return listener_->Port(); }
  void Expect(uint64_t want) {
    std::lock_guard lock(mu_);
    got_ = 0;
    want_ = want;
  }
  bool Wait(Clock::duration within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return got_ >= want_; });
  }

 private:
  void drain(std::shared_ptr<p2p::net::SocketConn> c) {
    std::vector<char> buf(kChunk);
    while (true) {
      auto n = c->Read(buf);
      if (!n || *n == 0) break;
      std::lock_guard lock(mu_);
      got_ += *n;
      if (got_ >= want_) cv_.notify_all();
    }
    c->Close();
  }
  std::unique_ptr<p2p::net::Listener> listener_;
  std::jthread thread_;
  std::mutex mu_;  // guards got_ and want_
  std::condition_variable cv_;
  uint64_t got_ = 0, want_ = 0;
};

bool sendAll(p2p::net::Conn& c, uint64_t bytes) {
  const std::string chunk(kChunk, 'b');
  for (uint64_t sent = 0; sent < bytes;) {
    auto n = std::min<uint64_t>(kChunk, bytes - sent);
    if (!c.Write(std::string_view(chunk.data(), n)).status) return false;
    sent += n;
  }
  return true;
}

int sinkMode() {
  Sink sink;
  std::printf("sink %d\n", sink.Port());
  std::fflush(stdout);
  char line[16];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  return 0;
}

int pushMode(int port, uint64_t bytes) {
  auto c = p2p::net::DialTCP(base::Context::Background().WithTimeout(kTimeout), "127.0.0.1", port);
  if (!c) return std::fprintf(stderr, "error: %s\n", c.error().what()), 1;
  auto start = Clock::now();
  if (!sendAll(**c, bytes)) return std::fprintf(stderr, "error: write\n"), 1;
  (void)(*c)->CloseWrite();
  char buf[256];
  (*c)->SetReadDeadline(Clock::now() + 120s);
  while (true) {
    auto n = (*c)->Read(buf);
    if (!n || *n == 0) break;
  }
  std::printf("seconds %.4f\n", seconds(Clock::now() - start));
  return 0;
}

// One timed copy of `bytes` into the sink over `conn`; the sink's count ends the clock.
std::optional<double> timedCopy(Sink& sink, p2p::net::Conn& conn, uint64_t bytes) {
  sink.Expect(bytes);
  auto start = Clock::now();
  if (!sendAll(conn, bytes)) {
    std::fputs("error: write failed\n", stderr);
    return std::nullopt;
  }
  if (!sink.Wait(120s)) {
    std::fputs("error: the sink did not get every byte\n", stderr);
    return std::nullopt;
  }
  return seconds(Clock::now() - start);
}

int relayMode(const std::string& host, int port, const std::string& user, uint64_t bytes) {
  const char* credential = std::getenv("TURN_CREDENTIAL");
  if (!credential) return std::fprintf(stderr, "error: TURN_CREDENTIAL is not set\n"), 1;
  base::IgnoreSigpipe();
  Sink sink;
  auto client = p2p::turn::NewClient(host, port, false, user, credential);
  if (!client->Connect(kTimeout)) return std::fprintf(stderr, "error: connect\n"), 1;
  auto a = client->AllocateTCP(kTimeout);
  if (!a) return std::fprintf(stderr, "error: %s\n", a.error().what()), 1;
  if (!client->CreatePermission("127.0.0.1", kTimeout)) {
    return std::fprintf(stderr, "error: permission\n"), 1;
  }
  double bestRelay = 1e9, bestDirect = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Relayed: sender -> relay -> data connection -> Splice -> sink. The sender starts once
    // the leg is bound (bytes sent earlier did not all arrive in trials with coturn).
    std::mutex readyMu;  // guards ready
    std::condition_variable readyCv;
    bool ready = false;
    std::jthread server([&] {
      while (true) {
        auto ev = client->ReadEvent(kTimeout);
        if (!ev) {
          std::fprintf(stderr, "error: %s\n", ev.error().what());
          return;
        }
        if (ev->Type != p2p::turn::kConnectionAttemptIndication) continue;
        auto leg = client->BindDataConnection(*ev->U32(p2p::turn::kAttrConnectionID), kTimeout);
        if (!leg) {
          std::fprintf(stderr, "error: %s\n", leg.error().what());
          return;
        }
        auto local = p2p::net::DialTCP(base::Context::Background().WithTimeout(kTimeout),
                                       "127.0.0.1", sink.Port());
        if (!local) return;
        {
          std::lock_guard lock(readyMu);
          ready = true;
        }
        readyCv.notify_all();
        p2p::sockopt::Splice(*leg, *local, false, true);
        return;
      }
    });
    auto sender = p2p::net::DialTCP(base::Context::Background().WithTimeout(kTimeout),
                                    a->relayed.ip, a->relayed.port);
    if (!sender) return std::fprintf(stderr, "error: %s\n", sender.error().what()), 1;
    {
      std::unique_lock lock(readyMu);
      if (!readyCv.wait_for(lock, kTimeout, [&] { return ready; })) {
        return std::fprintf(stderr, "error: no leg was bound\n"), 1;
      }
    }
    auto relayed = timedCopy(sink, **sender, bytes);
    (*sender)->Close();
    server.join();
    if (!relayed) return std::fprintf(stderr, "error: relayed copy\n"), 1;
    bestRelay = std::min(bestRelay, *relayed);

    auto direct = p2p::net::DialTCP(base::Context::Background().WithTimeout(kTimeout), "127.0.0.1",
                                    sink.Port());
    if (!direct) return 1;
    auto d = timedCopy(sink, **direct, bytes);
    (*direct)->Close();
    if (!d) return std::fprintf(stderr, "error: direct copy\n"), 1;
    bestDirect = std::min(bestDirect, *d);
  }
  client->Close();
  std::printf("relay %.4f\ndirect %.4f\n", bestRelay, bestDirect);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sink" && argc == 2) return sinkMode();
  if (mode == "push" && argc == 4)
    return pushMode(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
  if (mode == "relay" && argc == 6) {
    return relayMode(argv[2], std::atoi(argv[3]), argv[4], std::strtoull(argv[5], nullptr, 10));
  }
  std::fputs("usage: relay_bench sink | push PORT BYTES | relay HOST PORT USER BYTES\n", stderr);
  return 2;
}
