// broker-probe: the peer broker from the command line, for tests and benchmarks.
//
//   broker-probe relay URL,URL... USER --ssh-port P --peer IP[,IP...] [--admit-loopback]
//                [--permit IP]... [--seconds N] [--reap-after N] [--refresh-floor N] [--framed]
//   broker-probe connect IP:PORT [--framed] [--seconds N]
//   broker-probe serve [--ca FILE] [--ssh-port P] [--admit-loopback] [--seconds N]
//   broker-probe dial DEVICEID [--ca FILE] [--seconds N]
//   broker-probe netmon [--seconds N]
//
// The TURN credential comes from TURN_CREDENTIAL, the device record from the data folder
// (TANDREL_HALVORN_DATA). Results go to standard output, log lines to standard error; a
// failure is "error: <text>" with exit 1; so is a stream that breaks. `connect` joins standard
// input and output to a relayed address as the dialling broker's stream does (framed legs with
// --framed, the relay listener's side of them with `relay --framed`). --reap-after and
// --refresh-floor shorten the relay's idle limit and its least refresh period (seconds) so tests
// need not wait minutes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../probe_io.h"
#include "base/json.h"
#include "base/record.h"
#include "base/strings.h"
#include "p2p/broker/broker.h"
#include "p2p/turn/leg.h"

namespace {

using namespace halvorn;
using namespace halvorn::p2p;
using namespace halvorn::p2p::broker;

constexpr int kDefaultSeconds = 60;
constexpr int kMaxSeconds = 24 * 3600;
constexpr int kMaxPort = 65535;
constexpr const char* kUsage =
    "usage: broker-probe relay URL,URL... USER --ssh-port P --peer IP[,IP...] "
    "[--admit-loopback] [--permit IP]... [--seconds N] [--reap-after N] [--refresh-floor N] "
    "[--framed]\n"
    "       broker-probe connect IP:PORT [--framed] [--seconds N]\n"
    "       broker-probe serve [--ca FILE] [--ssh-port P] [--admit-loopback] [--seconds N]\n"
    "       broker-probe dial DEVICEID [--ca FILE] [--seconds N]\n"
    "       broker-probe netmon [--seconds N]\n";

using drivers::fail;
using drivers::say;

int usage() { return drivers::usage(kUsage); }

struct Args {
  std::vector<std::string> words;
  std::string ca;
  int sshPort = kDefaultSSHPort;
  std::vector<std::string> peers;
  std::vector<std::string> permits;
  bool admitLoopback = false;
  bool framed = false;
  int seconds = kDefaultSeconds;
  std::optional<int> reapAfter;
  std::optional<int> refreshFloor;
};

std::optional<int> number(const char* text, int most) {
  auto n = base::ParseInt(text);
  if (!n || *n < 0 || *n > most) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string w = argv[i];
    bool more = i + 1 < argc;
    if (w == "--ca" && more) {
      a.ca = argv[++i];
    } else if (w == "--ssh-port" && more) {
      auto n = number(argv[++i], kMaxPort);
      if (!n) return std::nullopt;
      a.sshPort = *n;
    } else if ((w == "--seconds" || w == "--reap-after" || w == "--refresh-floor") && more) {
      auto n = number(argv[++i], kMaxSeconds);
      if (!n) return std::nullopt;
      if (w == "--seconds") a.seconds = *n;
      if (w == "--reap-after") a.reapAfter = *n;
      if (w == "--refresh-floor") a.refreshFloor = *n;
    } else if (w == "--peer" && more) {
      a.peers = base::Split(argv[++i], ",");
    } else if (w == "--permit" && more) {
      a.permits.push_back(argv[++i]);
    } else if (w == "--admit-loopback") {
      a.admitLoopback = true;
    } else if (w == "--framed") {
      a.framed = true;
    } else if (!w.starts_with("--")) {
      a.words.push_back(w);
    } else {
      return std::nullopt;
    }
  }
  return a;
}

bool admitLoopback(const std::string& ip) { return ip == "127.0.0.1"; }

void waitSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

int runRelay(const Args& a) {
  if (a.words.size() != 2 || a.peers.empty()) return usage();
  const char* cred = std::getenv("TURN_CREDENTIAL");
  turn::AdmitFunc admit = a.admitLoopback ? turn::AdmitFunc(admitLoopback) : nullptr;
  net::TLSClientOptions tls{a.ca};
  turn::ListenerTiming timing;
  if (a.reapAfter) timing.idleReap = std::chrono::seconds(*a.reapAfter);
  if (a.refreshFloor) timing.minRefreshEvery = std::chrono::seconds(*a.refreshFloor);
  auto started = turn::StartListener(base::Split(a.words[0], ","), a.words[1], cred ? cred : "",
                                     a.sshPort, admit, a.peers, tls, timing, a.framed);
  if (!started) return fail(started.error().Message());
  auto [listener, cand] = *started;
  say("candidate " + base::WriteJSON(base::ToJson(cand)));
  for (const auto& ip : a.permits) listener->Permit(ip);
  base::Signal ended;
  listener->SetOnStopped([ended]() mutable { ended.Close(); });
  if (ended.WaitFor(std::chrono::seconds(a.seconds))) say("stopped");
  listener->Stop();
  return 0;
}

std::shared_ptr<Broker> newBroker(const Args& a) {
  auto b = Broker::NewBroker();
  b->TLS.extraCAFile = a.ca;
  b->HTTP = controlplane::NewHttpClient({controlplane::kRequestTimeout, a.ca});
  if (a.admitLoopback) b->Admit = admitLoopback;
  return b;
}

int runServe(const Args& a) {
  if (!a.words.empty()) return usage();
  if (!identity::Current()) return fail("not signed in: no device record");
  auto b = newBroker(a);
  b->StartServing(a.sshPort);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(a.seconds);
  bool said = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!said && b->ChannelConnected()) {
      say("serving");
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  b->Close();
  return 0;
}

bool writeOut(std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(1, data.data(), data.size());
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// Copies standard input to the stream and the stream to standard output until both end; a
// stream that breaks either way is an error.
int copyBoth(const std::shared_ptr<net::Conn>& conn) {
  struct UpState {
    std::mutex mu;
    std::optional<std::string> failed;
  };
  auto st = std::make_shared<UpState>();
  std::jthread up([conn, st] {
    auto finish = [&](std::optional<std::string> why) {
      std::lock_guard lk(st->mu);
      st->failed = std::move(why);
    };
    std::vector<char> buf(65536);
    while (true) {
      ssize_t n = ::read(0, buf.data(), buf.size());
      if (n <= 0) break;
      if (auto r = conn->Write(std::string_view(buf.data(), static_cast<size_t>(n))); !r.status) {
        return finish(r.status.error().Message());
      }
    }
    if (auto* cw = dynamic_cast<net::CloseWriter*>(conn.get())) {
      if (auto closed = cw->CloseWrite(); !closed) return finish(closed.error().Message());
    }
    finish(std::nullopt);
  });
  std::vector<char> buf(65536);
  std::optional<std::string> downFailed;
  while (true) {
    auto n = conn->Read(buf);
    if (!n) {
      downFailed = n.error().Message();
      break;
    }
    if (*n == 0) break;
    if (!writeOut(std::string_view(buf.data(), *n))) return fail("standard output closed");
  }
  if (downFailed) {
    conn->Close();
    up.detach();
    return fail(*downFailed);
  }
  // The peer's end of stream ends only its direction: what standard input still holds goes on.
  up.join();
  conn->Close();
  std::lock_guard lk(st->mu);
  if (st->failed) return fail(*st->failed);
  return 0;
}

int runDial(const Args& a) {
  if (a.words.size() != 1) return usage();
  auto b = newBroker(a);
  auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(a.seconds));
  auto conn = b->Dial(ctx, a.words[0]);
  if (!conn) {
    b->Close();
    return fail(conn.error().Message());
  }
  say("connected " + b->PathOf(a.words[0]));
  int rc = copyBoth(*conn);
  b->Close();
  return rc;
}

int runConnect(const Args& a) {
  if (a.words.size() != 1) return usage();
  auto colon = a.words[0].rfind(':');
  if (colon == std::string::npos) return usage();
  auto port = number(a.words[0].substr(colon + 1).c_str(), kMaxPort);
  if (!port) return usage();
  auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(a.seconds));
  auto raw = net::DialTCP(ctx, a.words[0].substr(0, colon), *port);
  if (!raw) return fail(raw.error().Message());
  std::shared_ptr<net::Conn> conn = *raw;
  if (a.framed) conn = turn::FramedLeg::New(conn, "to " + a.words[0], true);
  say("connected");
  return copyBoth(conn);
}

int runNetmon(const Args& a) {
  if (!a.words.empty()) return usage();
  netmon::Monitor m;
  m.Handler = [](const netmon::Update& u) { say("update " + u.Signature); };
  m.Start();
  waitSeconds(a.seconds);
  m.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage();
  auto a = parse(argc, argv);
  if (!a) return usage();
  std::string verb = argv[1];
  if (verb == "relay") return runRelay(*a);
  if (verb == "serve") return runServe(*a);
  if (verb == "dial") return runDial(*a);
  if (verb == "connect") return runConnect(*a);
  if (verb == "netmon") return runNetmon(*a);
  return usage();
}
