#include "p2p/turn/urls.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "base/strings.h"
#include "logx/logx.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::turn {
namespace {

using Duration = std::chrono::steady_clock::duration;

// Longer port texts are not read as a number (they would not fit an int anyway).
constexpr size_t kMaxPortDigits = 9;
// OrderURLsByRTT waits this much past the probe time-out for late probes.
constexpr auto kProbeGrace = std::chrono::seconds(1);

bool isDecimal(std::string_view s) {
  return !s.empty() && s.size() <= kMaxPortDigits &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Duration> defaultProbe(const std::string& host, int port, Duration timeout) {
  for (const auto& addr : ResolveAll(host)) {
    auto start = std::chrono::steady_clock::now();
    auto conn = net::DialTCP(base::Context::Background().WithTimeout(timeout), addr, port);
    if (conn) {
      auto took = std::chrono::steady_clock::now() - start;
      (*conn)->Close();
      return took;
    }
  }
  return std::nullopt;
}

}  // namespace

ProbeFunc probeRTT = defaultProbe;

std::optional<HostPort> ParseHostPort(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  HostPort hp;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    while (!query.empty()) {
      auto amp = query.find('&');
      std::string_view piece = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      auto eq = piece.find('=');
      if (piece.empty() || eq == std::string_view::npos) continue;
      if (piece.substr(0, eq) == "transport") hp.Transport = std::string(piece.substr(eq + 1));
    }
  }
  auto last = rest.rfind(':');
  if (last != std::string_view::npos && isDecimal(rest.substr(last + 1))) {
    hp.Host = std::string(rest.substr(0, last));
    hp.Port = std::stoi(std::string(rest.substr(last + 1)));
  } else {
    hp.Host = std::string(rest);
  }
  return hp;
}

std::optional<HostPort> PreferredTCPEndpoint(const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    if (!u.starts_with("turn:")) continue;
    auto hp = ParseHostPort(u);
    if (hp && hp->Transport == "tcp") return hp;
  }
  return std::nullopt;
}

std::optional<RelayEndpoint> PreferredRelayEndpoint(const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    if (!u.starts_with("turns:")) continue;
    auto hp = ParseHostPort(u);
    if (hp && hp->Transport == "tcp") return RelayEndpoint{hp->Host, hp->Port, true};
  }
  if (auto hp = PreferredTCPEndpoint(urls)) return RelayEndpoint{hp->Host, hp->Port, false};
  return std::nullopt;
}

std::optional<HostPort> StunEndpoint(const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    if (!u.starts_with("stun:")) continue;
    if (auto hp = ParseHostPort(u)) return hp;
  }
  return PreferredTCPEndpoint(urls);
}

std::vector<std::string> DistinctHosts(const std::vector<std::string>& urls) {
  std::vector<std::string> hosts;
  for (const auto& u : urls) {
    auto hp = ParseHostPort(u);
    if (hp && std::find(hosts.begin(), hosts.end(), hp->Host) == hosts.end()) {
      hosts.push_back(hp->Host);
    }
  }
  return hosts;
}

std::vector<std::string> urlsOfHost(const std::vector<std::string>& urls, std::string_view host) {
  std::vector<std::string> out;
  for (const auto& u : urls) {
    auto hp = ParseHostPort(u);
    if (hp && hp->Host == host) out.push_back(u);
  }
  return out;
}

std::vector<HostPort> StunEndpointsPerHost(const std::vector<std::string>& urls) {
  std::vector<HostPort> out;
  for (const auto& host : DistinctHosts(urls)) {
    if (auto hp = StunEndpoint(urlsOfHost(urls, host))) out.push_back(*hp);
  }
  return out;
}

std::vector<std::string> ResolveAll(std::string_view host) {
  auto addrs = net::LookupHost(base::Context::Background(), host);
  if (!addrs) return {};
  return *addrs;
}

std::vector<std::string> OrderURLsByRTT(const std::vector<std::string>& urls, int maxHosts,
                                        Duration timeout, base::TaskGroup& late) {
  auto hosts = DistinctHosts(urls);
  size_t n = std::min(static_cast<size_t>(std::max(maxHosts, 0)), hosts.size());
  if (n < 2) return urls;

  // Late probes outlive this call: they own what they touch, and signal completion on a counter
  // that never blocks them.
  struct Probes {
    std::mutex mu;  // guards times and finished
    std::condition_variable cv;
    std::map<std::string, Duration> times;
    size_t finished = 0;
  };
  auto probes = std::make_shared<Probes>();
  ProbeFunc probe = probeRTT;
  for (size_t i = 0; i < n; ++i) {
    auto own = urlsOfHost(urls, hosts[i]);
    int port = kDefaultURLPort;
    if (auto relay = PreferredRelayEndpoint(own)) {
      port = relay->Port;
    } else if (auto first = ParseHostPort(own.front())) {
      port = first->Port;
    }
    late.Go([probes, probe, host = hosts[i], port, timeout] {
      auto took = probe(host, port, timeout);
      {
        std::lock_guard lock(probes->mu);
        if (took) probes->times[host] = *took;
        ++probes->finished;
      }
      probes->cv.notify_all();
    });
  }
  std::map<std::string, Duration> times;
  {
    std::unique_lock lock(probes->mu);
    probes->cv.wait_for(lock, timeout + kProbeGrace, [&] { return probes->finished >= n; });
    times = probes->times;
  }

  std::vector<std::string> items;
  std::vector<std::pair<std::string, Duration>> ranked;
  for (size_t i = 0; i < n; ++i) {
    auto it = times.find(hosts[i]);
    if (it == times.end()) {
      items.push_back(hosts[i] + "=unreachable");
      continue;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->second).count();
    items.push_back(fmt::format("{}={}ms", hosts[i], ms));
    ranked.emplace_back(hosts[i], it->second);
  }
  logx::Printf("p2p: relay probe: {}", base::Join(items, " "));
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.second < y.second; });

  std::vector<std::string> order;
  for (const auto& r : ranked) order.push_back(r.first);
  for (const auto& h : hosts) {
    if (std::find(order.begin(), order.end(), h) == order.end()) order.push_back(h);
  }
  std::vector<std::string> result;
  for (const auto& h : order) {
    auto own = urlsOfHost(urls, h);
    result.insert(result.end(), own.begin(), own.end());
  }
  return result;
}

}  // namespace halvorn::p2p::turn
