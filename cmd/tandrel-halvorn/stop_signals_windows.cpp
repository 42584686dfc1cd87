#include <windows.h>

#include <atomic>

#include "stop_signals.h"

// The console's control events stand in for signals: Ctrl+C and Ctrl+Break are an interrupt;
// closing the console, logging off and shutting down terminate. A daemon started detached has
// no console and gets none of them: a quit request stops it instead.

namespace halvorn {
namespace {

// How often the wait looks at the quit channel between events.
constexpr DWORD kQuitPollMs = 50;

std::atomic<const char*> received{nullptr};
HANDLE arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI onControl(DWORD event) {
  bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  const char* expected = nullptr;
  received.compare_exchange_strong(expected, closing ? "terminated" : "interrupt");
  SetEvent(arrived);
  // The system ends the process when the handler returns from a closing event: keep it until
  // the daemon has stopped and exits by itself (the system's own time limit still applies).
  if (closing) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void BlockStopSignals() { SetConsoleCtrlHandler(onControl, TRUE); }

std::string WaitForStop(const base::Signal& quit) {
  while (!quit.Closed()) {
    if (WaitForSingleObject(arrived, kQuitPollMs) == WAIT_OBJECT_0) return received.load();
  }
  return "";
}

}  // namespace halvorn
