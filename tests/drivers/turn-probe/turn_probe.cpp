// turn-probe: the peer transport from the command line, for tests, benchmarks and people.
// Results go to standard output; a failure prints "error: " and its text and exits 1.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../probe_io.h"
#include "base/socket.h"
#include "base/tasks.h"
#include "p2p/net/net.h"
#include "p2p/sockopt/sockopt.h"
#include "p2p/stun/stun.h"
#include "p2p/turn/turn.h"

namespace {

using namespace halvorn;
using namespace std::chrono_literals;
using p2p::turn::Clock;

constexpr char kUsage[] =
    "usage: turn-probe stun decode HEX\n"
    "       turn-probe stun sign HEX KEYHEX\n"
    "       turn-probe stun key USER REALM PASSWORD\n"
    "       turn-probe allocate HOST:PORT USER [--tls] [--ca FILE] [--permit IP]... [--refresh]\n"
    "                           [--echo N] [--hold SECONDS]   (credential in TURN_CREDENTIAL)\n"
    "       turn-probe public HOST:PORT [--timeout SECONDS]\n"
    "       turn-probe splice PORT HOST:PORT [--count N] [--guard-a] [--guard-b]\n"
    "       turn-probe order URL...\n";

// Each relay exchange gets this long.
constexpr auto kOperationTimeout = 5s;
// --hold when not given: how long --echo waits for connection attempts.
constexpr int kDefaultHoldSeconds = 30;
constexpr int kDefaultPublicTimeoutSeconds = 4;
// ReadEvent waits this long at a time, so the hold time is checked between waits.
constexpr auto kEventPoll = 1s;

using drivers::fail;

template <typename... Args>
void out(fmt::format_string<Args...> format, Args&&... args) {
  drivers::say(fmt::format(format, std::forward<Args>(args)...));
}

int usage() { return drivers::usage(kUsage); }

std::string toHex(std::string_view b) {
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

std::optional<std::string> fromHex(std::string_view h) {
  if (h.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < h.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(h[i]), lo = digit(h[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

struct Endpoint {
  std::string host;
  int port = 0;
};

// HOST:PORT, with an IPv6 host in brackets.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string host(text.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int n = std::stoi(std::string(port));
  if (n > 65535) return std::nullopt;
  return Endpoint{host, n};
}

std::optional<int> parseCount(std::string_view text) {
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(std::string(text));
}

int stunCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  const std::string& verb = args[1];
  if (verb == "key") {
    if (args.size() != 5) return usage();
    out("{}", toHex(p2p::stun::LongTermKey(args[2], args[3], args[4])));
    return 0;
  }
  if ((verb == "decode" && args.size() != 3) || (verb == "sign" && args.size() != 4)) {
    return usage();
  }
  if (verb != "decode" && verb != "sign") return usage();
  auto bytes = fromHex(args[2]);
  if (!bytes) return fail("bad hex");
  auto m = p2p::stun::Decode(*bytes);
  if (!m) {
    out("not stun");
    return 1;
  }
  if (verb == "decode") {
    out("type 0x{:04x}", m->Type);
    for (const auto& a : m->Attrs) out("attr 0x{:04x} {}", a.Type, a.Value.size());
    if (auto x = m->XorAddress(p2p::stun::kAttrXorMappedAddress)) {
      out("xor-mapped {} {}", x->ip, x->port);
    }
    return 0;
  }
  auto key = fromHex(args[3]);
  if (!key) return fail("bad key hex");
  p2p::stun::Message unsignedCopy = *m;
  unsignedCopy.Attrs.clear();
  for (const auto& a : m->Attrs) {
    if (a.Type == p2p::stun::kAttrMessageIntegrity) break;
    unsignedCopy.Attrs.push_back(a);
  }
  unsignedCopy.Sign(*key);
  out("{}", toHex(unsignedCopy.Attrs.back().Value));
  return 0;
}

// Serves one relayed peer connection: binds its data connection and echoes it.
void echoLeg(std::shared_ptr<p2p::turn::Client> client, uint32_t id, p2p::stun::Address peer) {
  auto leg = client->BindDataConnection(id, kOperationTimeout);
  if (!leg) {
    fail(leg.error().Message());
    return;
  }
  if (!client->TLS) p2p::sockopt::BoundStalledPeer(**leg);
  out("BindDataConnection");
  uint64_t total = 0;
  std::vector<char> buf(p2p::sockopt::kCopyBufferSize);
  while (true) {
    auto n = (*leg)->Read(buf);
    if (!n || *n == 0) break;
    auto w = (*leg)->Write(std::string_view(buf.data(), *n));
    total += w.n;
    if (!w.status) break;
  }
  out("leg {} {} bytes {}", peer.ip, peer.port, total);
  (*leg)->Close();
}

int allocateCommand(const std::vector<std::string>& args) {
  if (args.size() < 3) return usage();
  auto where = parseEndpoint(args[1]);
  if (!where) return usage();
  const std::string user = args[2];
  bool tls = false, refresh = false;
  p2p::net::TLSClientOptions tlsOptions;
  std::vector<std::string> permits;
  int echo = 0, hold = kDefaultHoldSeconds;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--tls") {
      tls = true;
    } else if (a == "--refresh") {
      refresh = true;
    } else if (a == "--ca" && hasValue) {
      tlsOptions.extraCAFile = args[++i];
    } else if (a == "--permit" && hasValue) {
      permits.push_back(args[++i]);
    } else if ((a == "--echo" || a == "--hold") && hasValue) {
      auto n = parseCount(args[++i]);
      if (!n) return usage();
      (a == "--echo" ? echo : hold) = *n;
    } else {
      return usage();
    }
  }
  const char* credential = std::getenv("TURN_CREDENTIAL");
  if (!credential) return fail("TURN_CREDENTIAL is not set");
  auto client = p2p::turn::NewClient(where->host, where->port, tls, user, credential, tlsOptions);
  if (auto c = client->Connect(kOperationTimeout); !c) return fail(c.error().Message());
  auto a = client->AllocateTCP(kOperationTimeout);
  if (!a) {
    client->Close();
    return fail(a.error().Message());
  }
  out("relayed {} {}", a->relayed.ip, a->relayed.port);
  out("mapped {} {}", a->mapped.ip, a->mapped.port);
  out("lifetime {}", a->lifetime);
  for (const auto& ip : permits) {
    out("permission {} {}", ip, client->CreatePermission(ip, kOperationTimeout) ? "ok" : "refused");
  }
  if (refresh) {
    if (auto n = client->Refresh(kOperationTimeout)) {
      out("refresh {}", *n);
    } else {
      out("refresh failed");
    }
  }
  if (echo > 0) {
    out("ready");
    std::vector<std::jthread> legs;
    auto until = Clock::now() + std::chrono::seconds(hold);
    while (static_cast<int>(legs.size()) < echo && Clock::now() < until) {
      auto ev = client->ReadEvent(std::min<Clock::duration>(kEventPoll, until - Clock::now()));
      if (!ev) {
        if (ev.error().Is(p2p::turn::errTimedOut)) continue;
        client->Close();
        return fail(ev.error().Message());
      }
      if (ev->Type != p2p::turn::kConnectionAttemptIndication) continue;
      auto id = ev->U32(p2p::turn::kAttrConnectionID);
      auto peer = ev->XorAddress(p2p::turn::kAttrXorPeerAddress);
      if (!id || !peer) continue;
      out("attempt {} {}", peer->ip, peer->port);
      legs.emplace_back(echoLeg, client, *id, *peer);
    }
  }
  client->Close();
  return 0;
}

int publicCommand(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 4) return usage();
  auto where = parseEndpoint(args[1]);
  if (!where) return usage();
  int seconds = kDefaultPublicTimeoutSeconds;
  if (args.size() == 4) {
    auto n = parseCount(args[3]);
    if (args[2] != "--timeout" || !n) return usage();
    seconds = *n;
  }
  auto a = p2p::turn::PublicAddress(where->host, where->port, std::chrono::seconds(seconds));
  if (!a) {
    out("none");
    return 1;
  }
  out("srflx {} {}", a->ip, a->port);
  return 0;
}

int spliceCommand(const std::vector<std::string>& args) {
  if (args.size() < 3) return usage();
  auto port = parseCount(args[1]);
  auto target = parseEndpoint(args[2]);
  if (!port || *port > 65535 || !target) return usage();
  int count = -1;
  bool guardA = false, guardB = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--guard-a") {
      guardA = true;
    } else if (args[i] == "--guard-b") {
      guardB = true;
    } else if (args[i] == "--count" && i + 1 < args.size() && parseCount(args[i + 1])) {
      count = *parseCount(args[++i]);
    } else {
      return usage();
    }
  }
  auto listener = p2p::net::Listener::ListenTCP("127.0.0.1", *port);
  if (!listener) return fail(listener.error().Message());
  out("listening {}", (*listener)->Port());
  std::vector<std::jthread> splices;
  for (int served = 0; count < 0 || served < count; ++served) {
    auto a = (*listener)->Accept();
    if (!a) return fail(a.error().Message());
    splices.emplace_back([a = *a, target = *target, guardA, guardB] {
      auto ctx = base::Context::Background().WithTimeout(kOperationTimeout);
      auto b = p2p::net::DialTCP(ctx, target.host, target.port);
      if (!b) {
        a->Close();
        fail(b.error().Message());
        return;
      }
      auto counts = p2p::sockopt::Splice(a, *b, guardA, guardB);
      out("spliced {} {}", counts.aToB, counts.bToA);
    });
  }
  return 0;
}

int orderCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  std::vector<std::string> urls(args.begin() + 1, args.end());
  base::TaskGroup late;
  for (const auto& u : p2p::turn::OrderURLsByRTT(urls, 3, 1s, late)) out("{}", u);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& cmd = args[0];
  if (cmd == "stun") return stunCommand(args);
  if (cmd == "allocate") return allocateCommand(args);
  if (cmd == "public") return publicCommand(args);
  if (cmd == "splice") return spliceCommand(args);
  if (cmd == "order") return orderCommand(args);
  return usage();
}
