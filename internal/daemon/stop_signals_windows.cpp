#include <windows.h>

#include "base/win32.h"
#include "daemon/stop_signals.h"

// The console's control events stand in for signals: Ctrl+C and Ctrl+Break are an interrupt;
// closing the console, logging off and shutting down terminate. A daemon started detached has
// no console and gets none of them: a quit request stops it instead.

namespace halvorn::daemon {

void BlockStopSignals() { base::CatchConsoleStops(); }

const char* nextStopSignal() {
  const char* word = nullptr;
  while (word == nullptr) word = base::WaitConsoleStop(INFINITE);
  return word;
}

}  // namespace halvorn::daemon
