#include <windows.h>

#include <atomic>
#include <thread>

#include "base/win32.h"
#include "logx/logx.h"
#include "panes/life/hostlife.h"

// The console's control events stand in for the signals: Ctrl+C and Ctrl+Break interrupt,
// closing the console, logging off and shutting down terminate. A pane host started detached
// has no console and gets none: a "shutdown" request stops it.

namespace halvorn::panes {

namespace {

constexpr DWORD kTickMs = 200;

}  // namespace

struct stopSignalWatch::State {
  std::atomic<bool> done{false};
  std::thread thread;
};

void stopSignalWatch::prepare() { base::CatchConsoleStops(); }

stopSignalWatch::stopSignalWatch(base::Listener& l) : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get(), &l] {
    while (!s->done) {
      if (const char* word = base::WaitConsoleStop(kTickMs)) {
        logx::Printf("panes: {}: shutting down", word);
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
