#include <thread>

#include "ctlclient/ctlclient.h"
#include "paths/paths.h"
#include "spawn_detached.h"

namespace halvorn {
namespace {

using namespace std::chrono_literals;

// A fresh daemon gets this many polls, this far apart, to answer.
constexpr int kStartPolls = 50;
constexpr auto kStartPollGap = 200ms;

}  // namespace

bool ensureDaemon() { return ensureDaemonFrom(paths::Executable()); }

bool ensureDaemonFrom(const std::string& program) {
  if (ctlclient::Healthy()) return true;
  if (!spawnDetached(program, {"serve"})) return false;
  for (int i = 0; i < kStartPolls; ++i) {
    if (ctlclient::Healthy()) return true;
    std::this_thread::sleep_for(kStartPollGap);
  }
  return false;
}

}  // namespace halvorn
