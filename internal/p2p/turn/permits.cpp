#include <algorithm>
#include <array>

#include "p2p/stun/ip.h"
#include "p2p/turn/listener.h"

namespace halvorn::p2p::turn {
namespace {

struct Range {
  std::array<uint8_t, 4> net;
  int bits;
};

constexpr std::array<Range, 14> kNonPublicV4 = {{
    {{0, 0, 0, 0}, 8},        // this network
    {{10, 0, 0, 0}, 8},       // private
    {{100, 64, 0, 0}, 10},    // shared address space
    {{127, 0, 0, 0}, 8},      // loopback
    {{169, 254, 0, 0}, 16},   // link-local
    {{172, 16, 0, 0}, 12},    // private
    {{192, 0, 0, 0}, 24},     // IETF protocol assignments
    {{192, 0, 2, 0}, 24},     // TEST-NET-1
    {{192, 168, 0, 0}, 16},   // private
    {{198, 18, 0, 0}, 15},    // benchmarking
    {{198, 51, 100, 0}, 24},  // TEST-NET-2
    {{203, 0, 113, 0}, 24},   // TEST-NET-3
    {{224, 0, 0, 0}, 4},      // multicast
    {{240, 0, 0, 0}, 4},      // reserved, broadcast included
}};

bool inRange(const std::string& b, const Range& r) {
  uint32_t a = 0, n = 0;
  for (int i = 0; i < 4; ++i) {
    a = a << 8 | static_cast<uint8_t>(b[i]);
    n = n << 8 | r.net[i];
  }
  uint32_t mask = r.bits == 0 ? 0 : ~uint32_t{0} << (32 - r.bits);
  return (a & mask) == (n & mask);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

bool IsPublicUnicast(const std::string& ip) {
  auto b = stun::ParseIP(ip);
  if (!b) return false;
  if (b->size() == 4 && ip.find(':') == std::string::npos) {
    for (const auto& r : kNonPublicV4) {
      if (inRange(*b, r)) return false;
    }
    return true;
  }
  if (b->size() != 16) return false;
  auto b0 = static_cast<uint8_t>((*b)[0]);
  bool global = b0 >= 0x20 && b0 <= 0x3F;
  bool documentation =
      static_cast<uint8_t>((*b)[0]) == 0x20 && static_cast<uint8_t>((*b)[1]) == 0x01 &&
      static_cast<uint8_t>((*b)[2]) == 0x0d && static_cast<uint8_t>((*b)[3]) == 0xb8;
  return global && !documentation;
}

std::vector<std::string> Admissible(const std::vector<std::string>& ips, const AdmitFunc& admit) {
  std::vector<std::string> out;
  for (const auto& ip : ips) {
    if (out.size() >= kPermitLimit) break;
    if (admit(ip) && !contains(out, ip)) out.push_back(ip);
  }
  return out;
}

RelayPermits NewRelayPermits(const std::vector<std::string>& installed,
                             const std::vector<std::string>& failed, AdmitFunc admit) {
  RelayPermits p;
  p.admit_ = admit ? std::move(admit) : AdmitFunc(IsPublicUnicast);
  for (const auto& ip : installed) {
    if (p.Installed.size() < kPermitLimit && p.admit_(ip) && !contains(p.Installed, ip)) {
      p.Installed.push_back(ip);
    }
  }
  for (const auto& ip : failed) p.Add(ip);
  return p;
}

bool RelayPermits::isPending(const std::string& ip) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const PendingIP& p) { return p.IP == ip; });
}

bool RelayPermits::Add(const std::string& ip) {
  if (contains(Installed, ip) || inFlight_.contains(ip)) return true;
  if (isPending(ip)) return true;
  if (!admit_(ip)) return false;
  if (inFlight_.size() + Installed.size() + pending_.size() >= kPermitLimit) return false;
  pending_.push_back({ip, 0});
  return true;
}

std::optional<PendingIP> RelayPermits::TakeOne() {
  if (pending_.empty()) return std::nullopt;
  PendingIP p = pending_.front();
  pending_.erase(pending_.begin());
  inFlight_.insert(p.IP);
  return p;
}

std::string RelayPermits::Record(const PendingIP& p, bool ok) {
  inFlight_.erase(p.IP);
  if (ok) {
    if (!contains(Installed, p.IP)) Installed.push_back(p.IP);
    return "installed";
  }
  if (p.Tries + 1 < kPermitMaxTries && !isPending(p.IP)) {
    pending_.push_back({p.IP, p.Tries + 1});
    return "failed — retrying";
  }
  return "failed — giving up";
}

void RelayPermits::RenewalFailed(const std::string& ip) {
  if (!isPending(ip)) pending_.push_back({ip, kRenewalFailedTries});
}

}  // namespace halvorn::p2p::turn
