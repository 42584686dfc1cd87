#include <signal.h>

#include <cerrno>
#include <ctime>

#include "stop_signals.h"

namespace halvorn {
namespace {

using namespace std::chrono_literals;

// How often the wait looks at the quit channel between signals.
constexpr long kQuitPollNanos = 50'000'000;

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string word(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "hangup";
  }
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string WaitForStop(const base::Signal& quit) {
  sigset_t set = stopSet();
  const timespec poll{0, kQuitPollNanos};
  while (!quit.Closed()) {
    int sig = sigtimedwait(&set, nullptr, &poll);
    if (sig > 0) return word(sig);
  }
  return "";
}

}  // namespace halvorn
