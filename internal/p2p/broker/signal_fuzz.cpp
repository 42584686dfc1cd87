// An incoming frame as the broker takes it: decoded, checked against the grant's peer, its
// candidates kept once and filtered before any dial. A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "p2p/broker/broker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::p2p;
  using namespace halvorn::p2p::broker;
  auto f = signal::DecodeIncoming(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!f || f->Type != "signal") return 0;
  signal::ConnectionGrant g;
  g.ID = f->ConnectionID;
  g.Peer.SignalID = "sig-peer";
  Session s(g);
  bool taken = s.accept(*f);
  if (taken) s.receive(f->Payload);
  if (taken != (f->From == "sig-peer") || s.gotPeerFrame() != taken) __builtin_trap();
  std::set<std::string> keys;
  for (const auto& c : s.candidates()) {
    if (!keys.insert(signal::Key(c)).second) __builtin_trap();
  }
  for (const auto& c : filterCandidates(s.candidates())) {
    if (c.Port <= 0 || c.Port > 65535) __builtin_trap();
    if (c.Kind != "relay" && (c.IP.starts_with("127.") || c.IP == "::1")) __builtin_trap();
  }
  auto ips = s.srflxIPs();
  if (std::set<std::string>(ips.begin(), ips.end()).size() != ips.size()) __builtin_trap();
  return 0;
}
