// Relay URLs ("stun:", "turn:", "turns:", with an optional "?transport="): their endpoints,
// and their order by the measured TCP connect time of their hosts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tasks.h"

namespace halvorn::p2p::turn {

// For every scheme, "turns:" included, when the URL names no port.
constexpr int kDefaultURLPort = 3478;

struct HostPort {
  std::string Host;  // exactly as written in the URL
  int Port = kDefaultURLPort;
  std::string Transport;  // the "transport" query value; empty when none
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

struct RelayEndpoint {
  std::string Host;
  int Port = 0;
  bool TLS = false;
  friend bool operator==(const RelayEndpoint&, const RelayEndpoint&) = default;
};

std::optional<HostPort> ParseHostPort(std::string_view url);
// The first "turns:" URL with transport "tcp" (TLS), else PreferredTCPEndpoint (no TLS).
std::optional<RelayEndpoint> PreferredRelayEndpoint(const std::vector<std::string>& urls);
// The first "turn:" URL with transport "tcp".
std::optional<HostPort> PreferredTCPEndpoint(const std::vector<std::string>& urls);
// The first "stun:" URL, else PreferredTCPEndpoint.
std::optional<HostPort> StunEndpoint(const std::vector<std::string>& urls);
// The hosts of the URLs that parse, in order of first appearance, each once.
std::vector<std::string> DistinctHosts(const std::vector<std::string>& urls);
std::vector<std::string> urlsOfHost(const std::vector<std::string>& urls, std::string_view host);
// StunEndpoint of each distinct host's URLs; hosts without one are left out.
std::vector<HostPort> StunEndpointsPerHost(const std::vector<std::string>& urls);
// The host itself when it is an IP address, else every address a lookup gives (no time-out
// of its own); empty when the lookup fails.
std::vector<std::string> ResolveAll(std::string_view host);

// Regroups the URLs by host, the hosts ordered by the TCP connect time measured for the first
// `maxHosts` of them within `timeout` (unmeasured ones after, in list order). Blocks for at
// most `timeout` plus one second and logs one "p2p: relay probe:" line. A probe still running
// then (a name lookup has no time limit) goes on in `late`.
std::vector<std::string> OrderURLsByRTT(const std::vector<std::string>& urls, int maxHosts,
                                        std::chrono::steady_clock::duration timeout,
                                        base::TaskGroup& late);

// Measures one host: the connect time, or nothing when unreachable. Replaceable.
using ProbeFunc = std::function<std::optional<std::chrono::steady_clock::duration>(
    const std::string& host, int port, std::chrono::steady_clock::duration timeout)>;
extern ProbeFunc probeRTT;

}  // namespace halvorn::p2p::turn
