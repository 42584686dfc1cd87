#include <windows.h>

#include "base/win32.h"
#include "panes/life/hostlife.h"

// The console's control events stand in for the signals: Ctrl+C and Ctrl+Break interrupt,
// closing the console, logging off and shutting down terminate. A pane host started detached
// has no console and gets none: a "shutdown" request stops it.

namespace halvorn::panes {

// The runtime's heap is one for every thread: there are no arenas to limit.
void limitHeapArenas() {}

void StopSignalWatch::prepare() { base::CatchConsoleStops(); }

// A manual-reset event beside the console's ends the wait.
struct StopSignalWait::State {
  base::Handle wake{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

StopSignalWait::StopSignalWait() : state_(std::make_unique<State>()) {}

StopSignalWait::~StopSignalWait() = default;

const char* StopSignalWait::Wait() { return base::WaitConsoleStopOr(state_->wake.Get()); }

void StopSignalWait::Wake() { SetEvent(state_->wake.Get()); }

}  // namespace halvorn::panes
