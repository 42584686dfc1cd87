#include <signal.h>

#include <atomic>
#include <thread>

#include "logx/logx.h"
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

// Waits for SIGINT or SIGTERM (blocked in every thread) and closes the listener on the first.
struct stopSignalWatch::State {
  std::atomic<bool> done{false};
  std::thread thread;
};

void stopSignalWatch::prepare() {
  sigset_t set = stopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGHUP, SIG_IGN);
  base::IgnoreSigpipe();
}

stopSignalWatch::stopSignalWatch(base::Listener& l) : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get(), &l] {
    sigset_t set = stopSet();
    timespec tick{0, 200 * 1000 * 1000};
    while (!s->done) {
      int sig = ::sigtimedwait(&set, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) {
        logx::Printf("panes: {}: shutting down", signalWord(sig));
        l.Close();
        return;
      }
    }
  });
}

stopSignalWatch::~stopSignalWatch() {
  state_->done = true;
  state_->thread.join();
}

}  // namespace halvorn::panes
