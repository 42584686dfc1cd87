// The shim's three tasks: the connection loop (the caller's thread), the input task and the
// watchdog, around one shimStream.
#include <algorithm>
#include <thread>
#include <utility>

#include "base/socket.h"
#include "base/strings.h"
#include "delegation/hub.h"
#include "delegation/lines.h"
#include "delegation/requesthead.h"
#include "delegation/shimstream.h"
#include "logx/logx.h"

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;

// Connecting backs off from the first pause to the last, doubling, and never gives up.
constexpr auto kFirstBackoff = 200ms;
constexpr auto kLastBackoff = 5s;
constexpr auto kDialLimit = 5s;
constexpr std::string_view kHelloPrefix = "tandrel-hello ";

long long wholeSeconds(base::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

class ShimRun {
 public:
  explicit ShimRun(const ShimOptions& opt) : opt_(opt) {}
  void run();

 private:
  // The next connection, its hello line written; none once nothing is left to do.
  ConnPtr connect();
  // Sleeps `d`; true (at once) when standard input has ended with nothing left to deliver.
  bool pause(base::Clock::duration d);
  void readConn(const ConnPtr& conn, uint64_t gen);
  void input();
  void refuseOverlong(const RequestHead& head);
  void deliver(std::string_view line);
  void watchdog();
  void output(std::string_view line);

  const ShimOptions& opt_;
  ShimStream st_;
  std::vector<ShimCall> held_;  // the connection loop's alone
  std::mutex outMu_;
  base::Signal stop_;
};

void ShimRun::run() {
  std::thread in([this] { input(); });
  std::thread dog([this] { watchdog(); });
  while (auto conn = connect()) {
    uint64_t gen = st_.open(conn);
    if (!held_.empty()) {
      logx::Printf("delegation: {} held call(s) go to the relay", held_.size());
      st_.resend(held_, conn, gen, opt_.clock());
    }
    readConn(conn, gen);
    auto e = st_.ended(conn, gen);
    if (e.wasLocal) {
      // The hub held them for a relay: the next connection may be one.
      std::move(e.taken.begin(), e.taken.end(), std::back_inserter(held_));
    } else {
      for (const auto& c : e.taken) output(lostReply(c));
      if (!e.taken.empty()) {
        logx::Printf("delegation: relay stream lost with {} call(s) under way", e.taken.size());
      }
    }
    if (!e.inputOpen || pause(opt_.reconnectPause)) break;
  }
  stop_.Close();
  dog.join();
  in.join();
}

ConnPtr ShimRun::connect() {
  const std::string hello = std::string(kHelloPrefix) + opt_.hello + "\n";
  auto backoff = base::Clock::duration(kFirstBackoff);
  while (!pause(0s)) {
    if (auto c = base::DialUnix(opt_.socketPath, base::Clock::now() + kDialLimit)) {
      ConnPtr conn = base::StreamOf(std::move(*c));
      if (base::writeAll(*conn, hello).err) return conn;
      (void)conn->Close();
    }
    if (pause(backoff)) break;
    backoff = std::min<base::Clock::duration>(backoff * 2, kLastBackoff);
  }
  return nullptr;
}

bool ShimRun::pause(base::Clock::duration d) {
  std::unique_lock lock(st_.mu);
  // Without this, a shim whose agent has gone would wait for a daemon forever.
  auto drained = [this] { return !st_.inputOpen && st_.pending.empty() && held_.empty(); };
  return st_.cond.wait_for(lock, d, drained);
}

void ShimRun::readConn(const ConnPtr& conn, uint64_t gen) {
  auto end = readLines([&](std::span<char> buf) { return conn->Read(buf); },
                       [&](std::string_view line) {
                         if (base::TrimSpace(line) == base::TrimSpace(kLocalMarker)) {
                           st_.markLocal(gen);
                         } else {
                           st_.answered(line);
                           output(line);
                         }
                         return true;
                       });
  if (end.overlong) {
    logx::Printf("delegation: a line over {} MiB from delegation.sock — dropping the stream",
                 kMaxLine >> 20);
  }
}

// A line over the cap is not sent: the hub would end the stream, and the shim would resend a
// held request again and again. A request gets its error reply here.
void ShimRun::input() {
  RequestHead head;
  auto end = readLines(
      opt_.in,
      [this](std::string_view line) {
        deliver(line);
        return true;
      },
      [&](std::string_view piece, bool last) {
        head.feed(piece);
        if (last) refuseOverlong(std::exchange(head, {}));
        return true;
      });
  if (!end.rest.empty()) deliver(end.rest);
  st_.inputClosed();
}

void ShimRun::refuseOverlong(const RequestHead& head) {
  const long long mib = kMaxLine >> 20;
  if (auto id = head.requestID()) {
    output(overlongReply(*id));
    logx::Printf("delegation: a request over {} MiB from the agent — answered, not sent", mib);
  } else {
    logx::Printf("delegation: a line over {} MiB from the agent — dropped", mib);
  }
}

void ShimRun::deliver(std::string_view line) {
  while (true) {
    auto [conn, gen] = st_.current();
    auto r = st_.send(line, conn, gen, opt_.clock());
    if (r == SendResult::written || r == SendResult::settled) return;
  }
}

void ShimRun::watchdog() {
  while (!stop_.WaitFor(opt_.watchdogPeriod)) {
    auto t = st_.tick(opt_.clock());
    for (const auto& c : t.lost) output(lostReply(c));
    if (t.dropped) {
      logx::Printf("delegation: no reply to {} within {} s — dropping the relay stream",
                   t.dropped->label, wholeSeconds(t.dropped->limit.value_or(0s)));
    }
  }
}

void ShimRun::output(std::string_view line) {
  std::lock_guard lock(outMu_);
  opt_.out(line);
}

}  // namespace

void runShim(const ShimOptions& opt) { ShimRun(opt).run(); }

}  // namespace halvorn::delegation
