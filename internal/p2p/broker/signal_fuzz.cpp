// An incoming frame as the broker takes it: decoded, checked against the grant's peer, its
// candidates kept once and filtered before any dial.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/broker/broker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::p2p;
  auto f = signal::DecodeIncoming(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!f || f->Type != "signal") return 0;
  signal::ConnectionGrant g;
  g.ID = f->ConnectionID;
  g.Peer.SignalID = "sig-peer";
  session s(g);
  if (s.accept(*f)) s.receive(f->Payload);
  (void)filterCandidates(s.candidates());
  (void)s.srflxIPs();
  return 0;
}
