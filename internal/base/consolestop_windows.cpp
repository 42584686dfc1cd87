#include <windows.h>

#include <atomic>

#include "base/win32.h"

namespace halvorn::base {
namespace {

std::atomic<const char*> received{nullptr};
HANDLE arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI onControl(DWORD event) {
  bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  const char* expected = nullptr;
  received.compare_exchange_strong(expected, closing ? "terminated" : "interrupt");
  SetEvent(arrived);
  // The system ends the process when the handler returns from a closing event: keep it until
  // the program has stopped and exits by itself (the system's own time limit still applies).
  if (closing) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void CatchConsoleStops() { SetConsoleCtrlHandler(onControl, TRUE); }

const char* WaitConsoleStop(unsigned long ms) {
  return WaitForSingleObject(arrived, ms) == WAIT_OBJECT_0 ? received.load() : nullptr;
}

const char* WaitConsoleStopOr(void* wake) {
  HANDLE waits[2] = {arrived, wake};
  return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 ? received.load()
                                                                            : nullptr;
}

}  // namespace halvorn::base
