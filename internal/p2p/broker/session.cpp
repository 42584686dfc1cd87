#include <algorithm>

#include "base/strings.h"
#include "logx/logx.h"
#include "p2p/broker/broker.h"
#include "p2p/stun/ip.h"
#include "p2p/turn/leg.h"

namespace halvorn::p2p::broker {

std::string shortID(const std::string& id) { return id.substr(0, 8); }

bool Session::accept(const signal::IncomingFrame& f) {
  if (f.From == grant.Peer.SignalID) return true;
  std::lock_guard lk(mu_);
  if (!loggedStranger_) {
    loggedStranger_ = true;
    logx::Printf("p2p: signal frame for grant {} from {} dropped: not the grant's peer",
                 shortID(grant.ID), f.From.empty() ? "-" : f.From);
  }
  return false;
}

void Session::receive(const signal::Payload& p) {
  std::lock_guard lk(mu_);
  sawPeer_ = true;
  if (p.Legs == turn::kLegFraming) peerFramesLegs_ = true;
  for (auto& c : signal::All(p)) {
    if (seen_.insert(signal::Key(c)).second) received_.push_back(std::move(c));
  }
}

std::vector<signal::Candidate> Session::candidates() {
  std::lock_guard lk(mu_);
  return received_;
}

std::vector<std::string> Session::srflxIPs() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& c : received_) {
    if (c.Kind == "srflx" && std::find(out.begin(), out.end(), c.IP) == out.end()) {
      out.push_back(c.IP);
    }
  }
  return out;
}

bool Session::peerFramesLegs() {
  std::lock_guard lk(mu_);
  return peerFramesLegs_;
}

bool Session::gotPeerFrame() {
  std::lock_guard lk(mu_);
  return sawPeer_;
}

controlplane::ConnectionReport answerReport(bool relaySent, bool sawPeer, Clock::duration elapsed) {
  if (relaySent) {
    return controlplane::Connected(
        "relay", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
  return controlplane::Failed(sawPeer ? "ice" : "signaling");
}

std::string Label(const Path& p) {
  if (p == "lan") return "Direct (LAN)";
  if (p == "relay") return "Relayed";
  return "Direct";
}

std::string ReportKind(const Path& p) { return p == "relay" ? "relay" : "direct"; }

bool isPrivate(const std::string& ip) {
  if (ip.starts_with("10.") || ip.starts_with("192.168.")) return true;
  if (ip.starts_with("172.")) {
    auto rest = ip.substr(4);
    auto dot = rest.find('.');
    auto part = rest.substr(0, dot);
    if (!part.empty() && part.size() <= 3 &&
        std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      int n = std::stoi(part);
      if (n >= 16 && n <= 31) return true;
    }
  }
  return base::EqualFoldASCII(std::string_view(ip).substr(0, 4), "fe80");
}

Path pathFor(const signal::Candidate& c) {
  if (c.Kind == "relay") return "relay";
  if (c.Kind == "host" && isPrivate(c.IP)) return "lan";
  return "direct";
}

bool dialable(const signal::Candidate& c) {
  if (c.Port <= 0 || c.Port > 65535) return false;
  if (c.Kind == "relay") return true;
  auto b = stun::ParseIP(c.IP);
  if (!b) return false;
  auto u = [&](size_t i) { return static_cast<uint8_t>((*b)[i]); };
  if (b->size() == 16) {
    bool mapped = std::all_of(b->begin(), b->begin() + 10, [](char x) { return x == 0; }) &&
                  u(10) == 0xff && u(11) == 0xff;
    if (!mapped) {
      bool zeroHead = std::all_of(b->begin(), b->begin() + 15, [](char x) { return x == 0; });
      if (zeroHead && (u(15) == 0 || u(15) == 1)) return false;  // :: and ::1
      return u(0) != 0xff;                                       // multicast
    }
    *b = b->substr(12);
  }
  if (u(0) == 127 || u(0) == 0) return false;                          // loopback, this network
  if (u(0) >= 224 && u(0) <= 239) return false;                        // multicast
  return !(u(0) == 255 && u(1) == 255 && u(2) == 255 && u(3) == 255);  // broadcast
}

std::vector<signal::Candidate> filterCandidates(std::vector<signal::Candidate> cands) {
  std::erase_if(cands, [](const signal::Candidate& c) { return !dialable(c); });
  return cands;
}

}  // namespace halvorn::p2p::broker
