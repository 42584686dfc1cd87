#include <fmt/format.h>

#include "p2p/signal/signal.h"

namespace halvorn::p2p::signal {

namespace {

std::int64_t typePreference(std::string_view kind) {
  if (kind == "host") return 126;
  if (kind == "port-mapped") return 110;
  if (kind == "srflx") return 100;
  return 0;
}

}  // namespace

std::int64_t DefaultPriority(std::string_view kind, std::string_view proto, std::string_view ip) {
  // A relay prefers UDP to the TURN server; every direct path prefers TCP.
  std::string_view preferred = kind == "relay" ? "udp" : "tcp";
  std::int64_t protoPref = proto == preferred ? 2 : 1;
  std::int64_t family = ip.find(':') != std::string_view::npos ? 16 : 0;
  return typePreference(kind) * 65536 + protoPref * 256 + family;
}

Candidate NewCandidate(std::string kind, std::string proto, std::string ip, int port,
                       std::optional<std::int64_t> ttl) {
  Candidate c{std::move(kind), std::move(proto), std::move(ip), port, 0, ttl};
  c.Prio = DefaultPriority(c.Kind, c.Proto, c.IP);
  return c;
}

std::string Key(const Candidate& c) {
  return fmt::format("{}|{}|{}|{}|{}|{}", c.Kind, c.Proto, c.IP, c.Port, c.Prio,
                     c.TTL ? std::to_string(*c.TTL) : std::string("-"));
}

std::vector<Candidate> All(const Payload& p) {
  std::vector<Candidate> all;
  if (p.Candidates) all = *p.Candidates;
  if (p.Candidate) all.push_back(*p.Candidate);
  return all;
}

}  // namespace halvorn::p2p::signal
