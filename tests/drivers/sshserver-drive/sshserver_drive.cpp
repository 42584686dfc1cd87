// sshserver-drive: the embedded SSH server on its own, for tests.
//
//   sshserver-drive --user NAME --control SOCKET [--port N] [--hub SOCKET]
//
// Prints "listening <address>" and "fingerprint <line>" once the server runs, then takes one
// command a line on standard input, answering "ok" or "error: <text>":
//   add <key line>        AddAuthorizedKey
//   remove <reference>    RemoveAuthorizedKey
//   managed <prefix> <key line>...   SetManagedKeys, the key lines separated by "|"
// The end of standard input closes the server and ends the driver.
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "../probe_io.h"
#include "base/socket.h"
#include "base/strings.h"
#include "delegation/hub.h"
#include "sshserver/sshserver.h"

namespace {

using namespace halvorn;
using drivers::fail;
using drivers::say;

constexpr const char* kUsage =
    "usage: sshserver-drive --user NAME --control SOCKET [--port N] [--hub SOCKET]\n";

void answer(const base::Status& st) { say(st ? "ok" : "error: " + st.error().Message()); }

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  sshserver::Config cfg;
  std::string hubPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--user") {
      cfg.User = value;
    } else if (flag == "--control") {
      cfg.ControlSocket = value;
    } else if (flag == "--port") {
      cfg.Port = std::stoi(value);
    } else if (flag == "--hub") {
      hubPath = value;
    } else {
      return drivers::usage(kUsage);
    }
  }
  std::unique_ptr<delegation::Hub> hub;
  if (!hubPath.empty()) {
    hub = std::make_unique<delegation::Hub>(hubPath);
    if (auto st = hub->Start(); !st) return fail(st.error().Message());
    cfg.Hub = hub.get();
  }
  auto server = sshserver::Start(cfg);
  if (!server) return fail(server.error().Message());
  say("listening " + (*server)->Addr());
  say("fingerprint " + sshserver::HostKeyFingerprint());

  std::string line;
  while (std::getline(std::cin, line)) {
    auto parts = base::SplitN(line, " ", 2);
    std::string word = parts[0], rest = parts.size() > 1 ? parts[1] : "";
    if (word == "add") {
      answer((*server)->AddAuthorizedKey(rest));
    } else if (word == "remove") {
      answer((*server)->RemoveAuthorizedKey(rest));
    } else if (word == "managed") {
      auto args = base::SplitN(rest, " ", 2);
      std::vector<std::string> lines;
      if (args.size() > 1 && !args[1].empty()) lines = base::Split(args[1], "|");
      answer(sshserver::SetManagedKeys(args[0], lines));
    } else {
      say("error: unknown command " + word);
    }
  }
  (*server)->Close();
  if (hub) (void)hub->Close();
  return 0;
}
