#include <windows.h>

#include "base/win32.h"
#include "panes/life/hostlife.h"

// The console's control events stand in for the signals: Ctrl+C and Ctrl+Break interrupt,
// closing the console, logging off and shutting down terminate. A pane host started detached
// has no console and gets none: a "shutdown" request stops it.

namespace halvorn::panes {

void stopSignalWatch::prepare() { base::CatchConsoleStops(); }

const char* waitStopSignal(std::chrono::milliseconds tick) {
  return base::WaitConsoleStop(static_cast<unsigned long>(tick.count()));
}

}  // namespace halvorn::panes
