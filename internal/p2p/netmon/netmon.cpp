#include "p2p/netmon/netmon.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "p2p/stun/ip.h"

namespace halvorn::p2p::netmon {
namespace {

constexpr std::array<std::string_view, 36> kVirtualPrefixes = {
    "utun",       "ipsec",   "tun",       "tap",       "ppp",    "gif",    "stf",       "awdl",
    "llw",        "anpi",    "ap",        "bridge",    "docker", "br-",    "veth",      "virbr",
    "vmnet",      "vboxnet", "zt",        "tailscale", "wg",     "lo",     "vethernet", "vmware",
    "virtualbox", "hyper-v", "bluetooth", "loopback",  "isatap", "teredo", "wsl",       "npcap",
    "openvpn",    "wintun",  "nordlynx",  "zerotier"};
constexpr std::array<std::string_view, 3> kVirtualWords = {"virtual", "vpn", "pseudo"};

// IPv4 that is neither link-local (169.254/16) nor loopback (127/8).
bool keptAddress(std::string_view ip) {
  auto bytes = stun::ParseIP(ip);
  if (!bytes || bytes->size() != 4) return false;
  auto b0 = static_cast<unsigned char>((*bytes)[0]);
  auto b1 = static_cast<unsigned char>((*bytes)[1]);
  return b0 != 127 && !(b0 == 169 && b1 == 254);
}

}  // namespace

std::vector<std::string> dedupeSorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

bool isVirtual(std::string_view name) {
  std::string n = base::ToLowerASCII(name);
  for (auto p : kVirtualPrefixes) {
    if (n.starts_with(p)) return true;
  }
  for (auto w : kVirtualWords) {
    if (n.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string Signature(bool usable, std::vector<std::string> names,
                      std::vector<std::string> entries) {
  std::string out = usable ? "satisfied" : "unsatisfied";
  out += "|";
  out += base::Join(dedupeSorted(std::move(names)), ",");
  out += "|";
  out += base::Join(dedupeSorted(std::move(entries)), ",");
  return out;
}

Update Read(const std::vector<Interface>& interfaces) {
  std::vector<std::string> names, entries;
  for (const auto& ifc : interfaces) {
    if (!ifc.Up || ifc.Loopback || isVirtual(ifc.Name)) continue;
    bool kept = false;
    for (const auto& ip : ifc.IPv4) {
      if (!keptAddress(ip)) continue;
      entries.push_back(ifc.Name + "=" + ip);
      kept = true;
    }
    if (kept) names.push_back(ifc.Name);
  }
  bool usable = !names.empty();
  return Update{Signature(usable, std::move(names), std::move(entries)), usable};
}

Update Current() {
  std::vector<Interface> list;
  if (!listInterfaces(list)) return Update{"", false};
  return Read(list);
}

Monitor::~Monitor() { Stop(); }

void Monitor::Start() {
  std::call_once(once_, [this] {
    {
      std::lock_guard lk(mu_);
      started_ = true;
    }
    task_ = std::thread([this] { run(); });
  });
}

void Monitor::Stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (task_.joinable()) task_.join();
}

void Monitor::Kick() {
  {
    std::lock_guard lk(mu_);
    if (!started_ || kicked_) return;
    kicked_ = true;
  }
  cv_.notify_all();
}

void Monitor::emit() {
  if (Handler) Handler(Current());
}

void Monitor::run() {
  auto every = PollEvery.count() > 0 ? std::chrono::milliseconds(PollEvery)
                                     : std::chrono::milliseconds(kDefaultPollEvery);
  auto cancel = startNotify([this] { Kick(); });
  auto nextTick = base::Clock::now() + every;
  std::unique_lock lk(mu_);
  while (!stopping_) {
    lk.unlock();
    emit();
    lk.lock();
    if (!cv_.wait_until(lk, nextTick, [&] { return kicked_ || stopping_; })) {
      // A tick; a ticker that fell behind drops the ticks it missed.
      auto now = base::Clock::now();
      while (nextTick <= now) nextTick += every;
      continue;
    }
    if (stopping_) break;
    // A kick: wait out the merge window, then take one more kick without waiting for it.
    kicked_ = false;
    cv_.wait_for(lk, kKickMerge, [&] { return stopping_; });
    kicked_ = false;
  }
  lk.unlock();
  cancel();
}

}  // namespace halvorn::p2p::netmon
