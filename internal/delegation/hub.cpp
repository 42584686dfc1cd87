#include "delegation/hub.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/fspath.h"
#include "delegation/accept_platform.h"
#include "delegation/answer.h"
#include "delegation/lines.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;

// A held call looks for a relay, or for its client's leaving, this often.
constexpr auto kRelayPoll = 250ms;
// After a passing accept failure (descriptors short), the loop pauses this long, and logs such
// failures at most once per kAcceptLogEvery.
constexpr auto kAcceptPause = 100ms;
constexpr auto kAcceptLogEvery = 1s;

long long wholeSeconds(base::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

Hub::Hub(std::string path) : path_(std::move(path)) {}

Hub::~Hub() {
  (void)Close();
  ending_.Close();
  std::vector<std::shared_ptr<base::Watched>> open;
  {
    std::lock_guard lock(mu_);
    open.assign(served_.begin(), served_.end());
  }
  for (const auto& s : open) (void)s->Close();
  serving_.Wait();
}

std::unique_ptr<Hub> NewHub() { return std::make_unique<Hub>(paths::DelegationSocket()); }

base::Status Hub::Start() {
  {
    std::lock_guard lock(mu_);
    if (ln_) return base::Failf("delegation: {} already listening", path_);
  }
  std::error_code ec;
  std::filesystem::remove(base::FsPath(path_), ec);
  auto ln = base::Listener::ListenUnix(path_);
  if (!ln) return base::Fail(ln.error());
  (void)paths::ProtectFile(path_);
  auto owned = std::make_unique<base::Listener>(std::move(*ln));
  base::Listener* raw = owned.get();
  {
    std::lock_guard lock(mu_);
    ln_ = std::move(owned);
    acceptor_ = std::thread([this, raw] { acceptLoop(raw); });
  }
  logx::Printf("delegation: listening on {}", path_);
  return {};
}

base::Status Hub::Close() {
  std::unique_ptr<base::Listener> ln;
  std::thread acceptor;
  {
    std::lock_guard lock(mu_);
    if (!ln_) return {};
    ln = std::move(ln_);
    acceptor = std::move(acceptor_);
  }
  ln->Close();
  if (acceptor.joinable()) acceptor.join();
  std::error_code ec;
  std::filesystem::remove(base::FsPath(path_), ec);
  return {};
}

bool Hub::HadRelay() const {
  std::lock_guard lock(mu_);
  return everParked_;
}

void Hub::acceptLoop(base::Listener* ln) {
  std::optional<base::Clock::time_point> lastLogged;
  const unsigned self = base::OwnUID();
  while (true) {
    auto conn = ln->Accept();
    if (!conn) {
      if (ln->Closed() || !transientAcceptError(conn.error())) return;
      auto now = base::Clock::now();
      if (!lastLogged || now - *lastLogged >= kAcceptLogEvery) {
        logx::Printf("delegation: accept: {}", conn.error());
        lastLogged = now;
      }
      ending_.WaitFor(kAcceptPause);
      continue;
    }
    // Only our own user may reach the hub.
    auto uid = base::PeerUID(*conn);
    if (!uid || *uid != self) {
      logx::Printf("delegation: refused a connection from uid {}",
                   uid ? std::to_string(*uid) : uid.error().Message());
      continue;
    }
    adopt(std::move(*conn));
  }
}

void Hub::adopt(base::Conn conn) {
  // Both thread starts may fail at the process's thread limit: that connection goes, the loop
  // accepts on.
  std::shared_ptr<base::Watched> s;
  try {
    s = base::Watch(base::StreamOf(std::move(conn)));
  } catch (const std::system_error& e) {
    logx::Printf("delegation: dropped a connection: no thread: {}", e.what());
    return;
  }
  if (relay(s)) return;
  {
    std::lock_guard lock(mu_);
    fb_.add(s);
    served_.insert(s);
  }
  auto forget = [this, s] {
    {
      std::lock_guard lock(mu_);
      fb_.remove(s);
      served_.erase(s);
    }
    (void)s->Close();
  };
  auto started = serving_.TryGo([this, s, forget] {
    serveLocally(s);
    forget();
  });
  if (!started) {
    forget();
    logx::Printf("delegation: dropped a connection: {}", started.error());
  }
}

bool Hub::relay(const std::shared_ptr<base::Watched>& s) {
  while (true) {
    Take take;
    {
      std::lock_guard lock(mu_);
      if (offers_.empty()) return false;
      take = std::move(offers_.back().take);
      offers_.pop_back();
    }
    if (take(s)) return true;
  }
}

void Hub::Park(Take take, Alive alive) {
  std::vector<Take> dropped;
  std::shared_ptr<base::Watched> kicked;
  {
    std::lock_guard lock(mu_);
    std::vector<Offer> keep;
    for (auto& o : offers_) {
      if (o.alive && !o.alive()) {
        dropped.push_back(std::move(o.take));
      } else {
        keep.push_back(std::move(o));
      }
    }
    const size_t kept = keep.size();
    offers_ = std::move(keep);
    offers_.push_back({std::move(take), std::move(alive)});
    const bool first = !everParked_;
    everParked_ = true;
    kicked = fb_.kick();
    // Logged under the lock: the kicked call sees its kick only through it, so its "relay
    // back" line comes after this one.
    if (first) {
      logx::Printf("delegation: a Tandrel Kelm relay is parked");
    } else if (kept == 0 && kicked) {
      logx::Printf("delegation: a Tandrel Kelm relay is back");
    }
  }
  for (auto& t : dropped) t(nullptr);
  // Its shim reads the end of the stream and connects again, and meets the new offer.
  if (kicked) (void)kicked->CloseWrite();
}

void Hub::serveLocally(const std::shared_ptr<base::Watched>& s) {
  if (!base::writeAll(*s, kLocalMarker).err) return;
  bool helloSeen = false;
  auto end = readLines([&](std::span<char> buf) { return s->Read(buf); },
                       [&](std::string_view line) {
                         line.remove_suffix(1);  // its LF
                         if (!helloSeen) {
                           helloSeen = true;
                           return true;
                         }
                         return serveLine(s, line);
                       });
  // Its shim holds the calls it had sent here and resends them on its next connection.
  if (end.overlong) {
    logx::Printf("delegation: a line over {} MiB on a local stream — ending it", kMaxLine >> 20);
  }
}

bool Hub::serveLine(const std::shared_ptr<base::Watched>& s, std::string_view line) {
  auto msg = Message::Parse(line);
  if (!msg) return true;
  if (msg->Has("id") && methodOf(*msg) == "tools/call") {
    // Held before the line is logged, so that a park that follows the line finds it held.
    {
      std::lock_guard lock(mu_);
      fb_.hold(s);
    }
    logx::Printf("delegation: a call with no Tandrel Kelm relay — holding it up to {} s",
                 wholeSeconds(Grace));
    if (waitForRelay(s, Grace)) {
      logx::Printf("delegation: relay back — the call goes to it");
      return false;
    }
    logx::Printf("delegation: no relay after {} s — refused", wholeSeconds(Grace));
  }
  auto reply = answer(*msg, HadRelay());
  if (!reply) return true;
  reply->push_back('\n');
  return base::writeAll(*s, *reply).err.has_value();
}

bool Hub::waitForRelay(const std::shared_ptr<base::Watched>& s, base::Clock::duration grace) {
  const auto deadline = base::Clock::now() + grace;
  bool moved = false;
  while (true) {
    {
      std::lock_guard lock(mu_);
      moved = fb_.kicked(s);
    }
    if (moved || s->PeerClosed()) {
      moved = true;
      break;
    }
    auto now = base::Clock::now();
    if (now >= deadline) break;
    if (ending_.WaitFor(std::min<base::Clock::duration>(kRelayPoll, deadline - now))) {
      moved = true;
      break;
    }
  }
  std::lock_guard lock(mu_);
  fb_.release(s);
  return moved;
}

}  // namespace halvorn::delegation
