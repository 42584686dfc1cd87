#include <signal.h>

#include "panes/life/hostlife.h"

namespace halvorn::panes {

namespace {

const char* signalWord(int sig) { return sig == SIGINT ? "interrupt" : "terminated"; }

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void stopSignalWatch::prepare() {
  sigset_t set = stopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGHUP, SIG_IGN);
  base::IgnoreSigpipe();
}

// SIGINT and SIGTERM are blocked in every thread and taken here.
const char* waitStopSignal(std::chrono::milliseconds tick) {
  sigset_t set = stopSet();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tick).count();
  timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  int sig = ::sigtimedwait(&set, nullptr, &wait);
  return sig == SIGINT || sig == SIGTERM ? signalWord(sig) : nullptr;
}

}  // namespace halvorn::panes
