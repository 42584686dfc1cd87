// delegation-probe: the delegation hub and the stream splice from the command line, for tests.
//
//   delegation-probe hub [--grace SECONDS]
//       A hub on delegation.sock of the data folder. Standard input holds commands, one a line:
//       "park PATH" parks an offer whose taker dials the Unix socket PATH and splices the stream
//       to it. End of input closes the hub.
//   delegation-probe splice LISTEN TARGET
//       Each connection to the Unix socket LISTEN is watched and spliced to a dial of TARGET.
//
// Results go to standard output ("listening", "parked", "taken"); log lines to standard error; a
// usage or start failure is "error: <text>" on standard error with exit 1.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../probe_io.h"
#include "base/socket.h"
#include "base/stream.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "delegation/hub.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace {

using namespace halvorn;
using namespace std::chrono_literals;

constexpr auto kDialLimit = 5s;
constexpr int64_t kMaxGraceSeconds = 24 * 3600;
constexpr const char* kUsage =
    "usage: delegation-probe hub [--grace SECONDS] | delegation-probe splice LISTEN TARGET";

using drivers::fail;
using drivers::say;

base::Result<std::unique_ptr<base::Stream>> dial(const std::string& path) {
  auto conn = base::DialUnix(path, base::Clock::now() + kDialLimit);
  if (!conn) return base::Fail(conn.error());
  return base::StreamOf(std::move(*conn));
}

// Splices an adopted stream to its far side, then closes both.
void spliceAndClose(const std::shared_ptr<base::Stream>& near,
                    const std::shared_ptr<base::Stream>& far) {
  base::Splice(*near, *far);
  (void)near->Close();
  (void)far->Close();
}

int runHub(const std::vector<std::string>& args) {
  auto grace = std::chrono::seconds(delegation::Hub::kGrace);
  if (args.size() == 2 && args[0] == "--grace") {
    auto n = base::ParseInt(args[1]);
    if (!n || *n < 0 || *n > kMaxGraceSeconds) return fail(kUsage);
    grace = std::chrono::seconds(*n);
  } else if (!args.empty()) {
    return fail(kUsage);
  }
  if (auto st = paths::Ensure(); !st) return fail(st.error().Message());
  base::TaskGroup splices;
  {
    auto hub = delegation::NewHub();
    hub->Grace = grace;
    if (auto st = hub->Start(); !st) return fail(st.error().Message());
    say("listening");
    for (std::string line; std::getline(std::cin, line);) {
      auto words = base::Fields(line);
      if (words.size() != 2 || words[0] != "park") {
        logx::Printf("delegation-probe: unknown command {}", line);
        continue;
      }
      std::string target = words[1];
      hub->Park([target, &splices](std::shared_ptr<base::Stream> s) {
        if (!s) return false;
        auto far = dial(target);
        if (!far) {
          logx::Printf("delegation-probe: dial {}: {}", target, far.error());
          return false;
        }
        say("taken");
        splices.Go(
            [s, f = std::shared_ptr<base::Stream>(std::move(*far))] { spliceAndClose(s, f); });
        return true;
      });
      say("parked");
    }
    (void)hub->Close();
  }
  splices.Wait();
  return 0;
}

int runSplice(const std::vector<std::string>& args) {
  if (args.size() != 2) return fail(kUsage);
  const std::string listen = args[0], target = args[1];
  auto ln = base::Listener::ListenUnix(listen);
  if (!ln) return fail(ln.error().Message());
  say("listening");
  base::TaskGroup splices;
  while (true) {
    auto conn = ln->Accept();
    if (!conn) {
      logx::Printf("delegation-probe: accept: {}", conn.error());
      break;
    }
    splices.Go([c = std::make_shared<base::Conn>(std::move(*conn)), target] {
      auto near = base::Watch(base::StreamOf(std::move(*c)));
      auto far = dial(target);
      if (!far) {
        logx::Printf("delegation-probe: dial {}: {}", target, far.error());
        (void)near->Close();
        return;
      }
      spliceAndClose(near, std::shared_ptr<base::Stream>(std::move(*far)));
    });
  }
  splices.Wait();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail(kUsage);
  std::string verb = args[0];
  args.erase(args.begin());
  if (verb == "hub") return runHub(args);
  if (verb == "splice") return runSplice(args);
  return fail(kUsage);
}
