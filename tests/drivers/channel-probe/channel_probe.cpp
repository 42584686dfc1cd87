// channel-probe: the device channel and enrolment from the command line, for tests.
//
//   channel-probe channel BASE [--ca FILE] [--seconds N]
//   channel-probe enroll LINK-OR-CODE [--ca FILE]
//   channel-probe record
//
// The device token comes from DEVICE_TOKEN. Results go to standard output, one line each;
// log lines to standard error; a failure is "error: <text>" on standard error with exit 1.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "p2p/controlplane/controlplane.h"
#include "p2p/devicechannel/devicechannel.h"
#include "p2p/identity/identity.h"
#include "paths/paths.h"

namespace {

using namespace halvorn;
using namespace halvorn::p2p;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultSeconds = 60;
constexpr auto kEnrollLimit = std::chrono::seconds(60);
constexpr const char* kUsage =
    "usage: channel-probe channel BASE [--ca FILE] [--seconds N]\n"
    "       channel-probe enroll LINK-OR-CODE [--ca FILE]\n"
    "       channel-probe record\n";

std::mutex outMu;

void say(const std::string& line) {
  std::lock_guard lock(outMu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

struct Args {
  std::string subject;
  std::string ca;
  int seconds = kDefaultSeconds;
};

std::optional<Args> parse(const std::vector<std::string>& rest, bool withSeconds) {
  Args a;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--ca" && i + 1 < rest.size()) {
      a.ca = rest[++i];
    } else if (withSeconds && rest[i] == "--seconds" && i + 1 < rest.size()) {
      auto n = base::ParseInt(rest[++i]);
      if (!n || *n < 0 || *n > 24 * 3600) return std::nullopt;
      a.seconds = static_cast<int>(*n);
    } else if (a.subject.empty() && !rest[i].starts_with("--")) {
      a.subject = rest[i];
    } else {
      return std::nullopt;
    }
  }
  if (a.subject.empty()) return std::nullopt;
  return a;
}

// "send CONNID SEQ KIND PAYLOADJSON"
void sendLine(devicechannel::Channel& c, const std::string& line) {
  auto parts = base::SplitN(line, " ", 5);
  std::optional<long long> seq = parts.size() == 5 ? base::ParseInt(parts[2]) : std::nullopt;
  if (parts.size() != 5 || parts[0] != "send" || !seq) {
    say("send-error usage: send CONNID SEQ KIND PAYLOADJSON");
    return;
  }
  bool parsed = false;
  base::Json json = base::ParseJSON(parts[4], &parsed);
  signal::Payload payload;
  auto read = parsed ? base::FromJson(json, payload) : base::Fail(base::Error("not JSON"));
  if (!read) {
    say("send-error payload: " + read.error().Message());
    return;
  }
  auto st =
      c.Send(base::Context::Background(), signal::OutgoingFrame{parts[1], *seq, parts[3], payload});
  say(st ? "sent" : "send-error " + st.error().Message());
}

int runChannel(const Args& a) {
  auto endpoint = controlplane::NewEndpoint(a.subject);
  if (!endpoint) return fail(endpoint.error().Message());
  const char* token = std::getenv("DEVICE_TOKEN");
  auto c = devicechannel::Channel::New(endpoint->DeviceChannelURL(), token ? token : "");
  c->TLS.extraCAFile = a.ca;
  c->OnStateChange = [](bool up) { say(up ? "state connected" : "state disconnected"); };
  c->OnSignal = [](const signal::IncomingFrame& f) {
    say(fmt::format("signal {} {} {} {}", f.ConnectionID, f.Seq, f.Kind, f.From));
  };
  c->OnConnectionOffered = [](const signal::ConnectionGrant& g) {
    say(fmt::format("offered {} {}", g.ID, g.Peer.DeviceID));
  };
  c->OnError = [](const std::string& code, const std::string& id) {
    say(fmt::format("error {} {}", code, id.empty() ? "-" : id));
  };
  c->OnKeysChanged = [] { say("keys-changed"); };
  c->OnRevoked = [](int status) { say(fmt::format("revoked {}", status)); };
  c->OnRecovered = [](devicechannel::Duration d) {
    say(fmt::format("recovered {}", std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  };
  c->Connect();

  auto deadline = Clock::now() + std::chrono::seconds(a.seconds);
  std::string pending;
  bool inputOpen = true;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!inputOpen) {
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(200)));
      continue;
    }
    pollfd in{0, POLLIN, 0};
    int ready = ::poll(&in, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      inputOpen = false;
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) sendLine(*c, line);
    }
  }
  c->Close();
  return 0;
}

int runEnroll(const Args& a) {
  auto link = identity::ParseLink(a.subject);
  if (!link) return fail("not an enrolment link or code");
  if (auto st = paths::Ensure(); !st) return fail(st.error().Message());
  auto http =
      controlplane::NewHttpClient(controlplane::HttpOptions{controlplane::kRequestTimeout, a.ca});
  auto ctx = base::Context::Background().WithTimeout(kEnrollLimit);
  auto r = identity::Enroll(ctx, link->Code, link->APIBase, std::nullopt, std::nullopt, http);
  if (!r) return fail(r.error().Message());
  say("enrolled " + r->DeviceID);
  return 0;
}

int runRecord() {
  auto loaded = identity::Load();
  say(fmt::format("status {}", loaded.Status));
  if (loaded.Status == identity::kLoaded) say("device " + loaded.Record.DeviceID);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string verb = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "record" && rest.empty()) return runRecord();
  if (verb == "channel") {
    auto a = parse(rest, true);
    return a ? runChannel(*a) : usage();
  }
  if (verb == "enroll") {
    auto a = parse(rest, false);
    return a ? runEnroll(*a) : usage();
  }
  return usage();
}
