#include <windows.h>

#include "base/win32.h"
#include "stop_signals.h"

// The console's control events stand in for signals: Ctrl+C and Ctrl+Break are an interrupt;
// closing the console, logging off and shutting down terminate. A daemon started detached has
// no console and gets none of them: a quit request stops it instead.

namespace halvorn {
namespace {

// How often the wait looks at the quit channel between events.
constexpr DWORD kQuitPollMs = 50;

}  // namespace

void BlockStopSignals() { base::CatchConsoleStops(); }

std::string WaitForStop(const base::Signal& quit) {
  while (!quit.Closed()) {
    if (const char* word = base::WaitConsoleStop(kQuitPollMs)) return word;
  }
  return "";
}

}  // namespace halvorn
