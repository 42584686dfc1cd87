// What the Windows platform files share: UTF-16 at every system call, the system's error texts
// and an owned handle. Windows build only; declared without the system headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace halvorn::base {

// UTF-16 for a system call (wchar_t is 16 bits on Windows); invalid bytes become U+FFFD.
std::wstring Wide(std::string_view s);
// The same, refused ("invalid argument") when `s` holds a NUL, which the call would stop at.
Result<std::wstring> WideNoNul(std::string_view s);
std::string Narrow(std::wstring_view s);

// "context: " and the system's text for `code` (its message without the final line break),
// keeping the code.
Error WinError(std::string_view context, unsigned long code);
// WinError of the calling thread's last error.
Error LastError(std::string_view context);

// FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE: a file opened so stands in the way of
// no other process reading, writing, renaming or deleting it.
inline constexpr unsigned long kShareAll = 0x7;

// Starts Winsock 2.2 once per process; call it before a process's first socket.
void StartWinsock();

// An owned kernel handle, closed on destruction; null and INVALID_HANDLE_VALUE are both none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.Release()) {}
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  void* Get() const { return h_; }
  bool Valid() const;
  void* Release();
  void Reset(void* h = nullptr);

 private:
  void* h_ = nullptr;
};

// A process to create. Handles are inherited only as its standard streams (never anything
// else of this process); a null stream is the NUL device.
struct ProcessStart {
  std::string Path;         // the program file; "" lets the system find it in CommandLine
  std::string CommandLine;  // already quoted (WindowsCommandLine)
  std::optional<std::vector<std::string>> Env;  // "NAME=value"; none: this process's own
  std::string Dir;                              // "": this process's current folder
  void* Stdin = nullptr;
  void* Stdout = nullptr;
  void* Stderr = nullptr;
  unsigned long Flags = 0;  // creation flags (the Unicode environment flag is added)
  bool Hidden = true;       // the window, if the program makes one, starts hidden
};

struct StartedProcess {
  Handle Process;
  Handle Thread;
  unsigned long Pid = 0;
};

// CreateProcessW as `start` asks; a failure reads "fork/exec PROGRAM: " and the system's text.
Result<StartedProcess> StartProcess(const ProcessStart& start);

// The program file for `name`: itself when it names a folder (holds a "\\", "/" or ":"), else
// the first match on PATH, ".exe" added when it has no extension.
Result<std::string> FindProgram(const std::string& name);

// The console's control events as stop words: Ctrl+C and Ctrl+Break are "interrupt"; closing
// the console, logging off and shutting down are "terminated", and the handler then holds the
// process until it exits by itself. The first event's word is kept.
void CatchConsoleStops();
// Waits at most `ms` for a control event: the first event's word, or null when none came.
const char* WaitConsoleStop(unsigned long ms);
// Waits without a time limit for a control event or for the event `wake` to be set: the first
// event's word, or null once woken.
const char* WaitConsoleStopOr(void* wake);

}  // namespace halvorn::base
