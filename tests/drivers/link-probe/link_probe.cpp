// link-probe: the SSH client and the machine link from the command line, for tests and
// benchmarks.
//
//   link-probe key
//   link-probe exec HOST:PORT USER TOKEN [--strict] [--known-hosts PATH] [--repeat N] -- COMMAND
//   link-probe link HOST:PORT DEVICEID NAME USER [--host-id ID] [--machine-name TEXT]
//                   [--control PATH] [--resume]
//
// `link` dials HOST:PORT for any device id, runs a delegation hub on the data folder's
// delegation.sock, attaches (or resumes), then takes lines on standard input: "status",
// "attach ID USER NAME...", "detach" (forgetting) and "detach keep". At the end of input it
// detaches, keeping the saved target.
//
// The data folder comes from TANDREL_HALVORN_DATA. Results go to standard output, log lines to
// standard error; a failure is "error: <text>" with exit 1.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../probe_io.h"
#include "base/json.h"
#include "base/socket.h"
#include "base/strings.h"
#include "delegation/hub.h"
#include "machinelink/machinelink.h"
#include "p2p/net/net.h"
#include "sshdial/sshdial.h"

namespace {

using namespace halvorn;
using drivers::fail;
using drivers::say;

constexpr const char* kUsage =
    "usage: link-probe key\n"
    "       link-probe exec HOST:PORT USER TOKEN [--strict] [--known-hosts PATH] [--repeat N] "
    "-- COMMAND\n"
    "       link-probe link HOST:PORT DEVICEID NAME USER [--host-id ID] [--machine-name TEXT] "
    "[--control PATH] [--resume]\n";
constexpr int kMaxRepeat = 1'000'000;
constexpr auto kDialLimit = std::chrono::seconds(20);

int usage() { return drivers::usage(kUsage); }

struct HostPort {
  std::string host;
  int port = 0;
};

std::optional<HostPort> splitHostPort(std::string_view s) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = base::ParseInt(s.substr(colon + 1));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return HostPort{std::string(s.substr(0, colon)), static_cast<int>(*port)};
}

base::Result<std::shared_ptr<p2p::net::Conn>> dial(const base::Context& ctx, const HostPort& hp) {
  auto c = p2p::net::DialTCP(ctx, hp.host, hp.port);
  if (!c) return base::Fail(c.error());
  return std::shared_ptr<p2p::net::Conn>(*c);
}

int runKey() {
  auto line = sshdial::ClientPublicKeyLine();
  if (!line) return fail(line.error().Message());
  auto key = sshdial::ClientKey();
  if (!key) return fail(key.error().Message());
  say("key " + *line);
  say("fingerprint " + key->FingerprintText());
  return 0;
}

bool writeOut(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(1, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Copies the channel to standard output to its end; the error that ended it, if any.
base::Status drain(sshdial::Channel& ch, bool show) {
  char buf[32 * 1024];
  while (true) {
    auto n = ch.Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return {};
    if (show && !writeOut({buf, *n})) return base::Fail(base::Error("write: standard output"));
  }
}

int runExec(int argc, char** argv) {
  std::vector<std::string> pos;
  sshdial::Options o;
  int repeat = 0;
  std::string command;
  int i = 2;
  for (; i < argc; ++i) {
    std::string w = argv[i];
    if (w == "--") break;
    if (w == "--strict") {
      o.Strict = true;
    } else if (w == "--known-hosts" && i + 1 < argc) {
      o.KnownHosts.Path = argv[++i];
    } else if (w == "--repeat" && i + 1 < argc) {
      auto n = base::ParseInt(argv[++i]);
      if (!n || *n < 1 || *n > kMaxRepeat) return usage();
      repeat = static_cast<int>(*n);
    } else if (w.starts_with("--")) {
      return usage();
    } else {
      pos.push_back(w);
    }
  }
  if (pos.size() != 3 || i + 1 >= argc) return usage();
  for (int j = i + 1; j < argc; ++j) command += (j > i + 1 ? " " : "") + std::string(argv[j]);
  auto hp = splitHostPort(pos[0]);
  if (!hp) return usage();
  o.User = pos[1];
  o.Token = pos[2];
  auto conn = dial(base::Context::Background().WithTimeout(kDialLimit), *hp);
  if (!conn) return fail(conn.error().Message());
  auto client = sshdial::ClientWith(*conn, o);
  if (!client) return fail(client.error().Message());

  if (repeat > 0) {
    std::vector<long long> rtts;
    for (int k = 0; k < repeat; ++k) {
      auto start = base::Clock::now();
      auto ch = sshdial::OpenExec(**client, command);
      if (!ch) return fail(ch.error().Message());
      (void)(*ch)->CloseWrite();
      if (auto d = drain(**ch, false); !d) return fail(d.error().Message());
      (void)(*ch)->Close();
      rtts.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(base::Clock::now() - start)
              .count());
    }
    std::sort(rtts.begin(), rtts.end());
    auto at = [&](double q) { return rtts[std::min(rtts.size() - 1, size_t(q * rtts.size()))]; };
    say("rtt " + std::to_string(at(0.50)) + " " + std::to_string(at(0.99)));
    return 0;
  }

  auto ch = sshdial::OpenExec(**client, command);
  if (!ch) return fail(ch.error().Message());
  std::shared_ptr<sshdial::Channel> c = std::move(*ch);
  std::thread input([c] {
    char buf[32 * 1024];
    while (true) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) break;
      if (!c->Write({buf, static_cast<size_t>(n)})) return;
    }
    (void)c->CloseWrite();
  });
  auto d = drain(*c, true);
  input.join();
  (void)c->Close();
  if (!d) return fail(d.error().Message());
  return 0;
}

int runLink(int argc, char** argv) {
  std::vector<std::string> pos;
  std::string hostID, machineName, control;
  bool resume = false;
  for (int i = 2; i < argc; ++i) {
    std::string w = argv[i];
    bool more = i + 1 < argc;
    if (w == "--host-id" && more) {
      hostID = argv[++i];
    } else if (w == "--machine-name" && more) {
      machineName = argv[++i];
    } else if (w == "--control" && more) {
      control = argv[++i];
    } else if (w == "--resume") {
      resume = true;
    } else if (w.starts_with("--")) {
      return usage();
    } else {
      pos.push_back(w);
    }
  }
  if (pos.size() != 4) return usage();
  auto hp = splitHostPort(pos[0]);
  if (!hp) return usage();

  auto hub = delegation::NewHub();
  if (auto started = hub->Start(); !started) return fail(started.error().Message());
  machinelink::Config cfg;
  cfg.Dial = [hp = *hp](const base::Context& ctx, const std::string&) { return dial(ctx, hp); };
  cfg.ClosePeer = [](const std::string& id) { say("close-peer " + id); };
  cfg.HostID = [hostID] { return hostID; };
  cfg.MachineName = [machineName] { return machineName; };
  cfg.ControlSocket = control;
  cfg.Hub = hub.get();
  auto linker = std::make_unique<machinelink::Linker>(cfg);
  if (resume) {
    linker->Resume();
  } else if (auto a = linker->Attach({pos[1], pos[2], pos[3]}); !a) {
    return fail(a.error().Message());
  }

  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    auto words = base::Fields(line);
    line.clear();
    if (words.empty()) continue;
    if (words[0] == "status" && words.size() == 1) {
      say("status " + base::WriteJSON(machinelink::ToJson(linker->Status())));
    } else if (words[0] == "attach" && words.size() >= 4) {
      std::vector<std::string> name(words.begin() + 3, words.end());
      if (auto a = linker->Attach({words[1], base::Join(name, " "), words[2]}); !a) {
        fail(a.error().Message());
      }
      say("done");
    } else if (words[0] == "detach" && words.size() == 1) {
      linker->Detach(true);
      say("done");
    } else if (words[0] == "detach" && words.size() == 2 && words[1] == "keep") {
      linker->Detach(false);
      say("done");
    } else {
      fail("unknown line: " + words[0]);
    }
  }
  linker->Detach(false);
  linker.reset();
  (void)hub->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  if (argc < 2) return usage();
  std::string verb = argv[1];
  if (verb == "key" && argc == 2) return runKey();
  if (verb == "exec") return runExec(argc, argv);
  if (verb == "link") return runLink(argc, argv);
  return usage();
}
