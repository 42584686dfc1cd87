#include <windows.h>

#include <atomic>
#include <thread>

#include "logx/logx.h"
#include "panes/life/hostlife.h"

// The console's control events stand in for the signals: Ctrl+C and Ctrl+Break interrupt,
// closing the console, logging off and shutting down terminate. A pane host started detached
// has no console and gets none: a "shutdown" request stops it.

namespace halvorn::panes {

namespace {

constexpr DWORD kTickMs = 200;

std::atomic<const char*> received{nullptr};
HANDLE arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI onControl(DWORD event) {
  bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  const char* expected = nullptr;
  received.compare_exchange_strong(expected, closing ? "terminated" : "interrupt");
  SetEvent(arrived);
  // The system ends the process when the handler returns from a closing event: keep it until
  // the pane host has closed its windows and exits by itself.
  if (closing) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

struct stopSignalWatch::State {
  std::atomic<bool> done{false};
  std::thread thread;
};

void stopSignalWatch::prepare() { SetConsoleCtrlHandler(onControl, TRUE); }

stopSignalWatch::stopSignalWatch(base::Listener& l) : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get(), &l] {
    while (!s->done) {
      if (WaitForSingleObject(arrived, kTickMs) == WAIT_OBJECT_0) {
        logx::Printf("panes: {}: shutting down", received.load());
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
