#include <windows.h>

#include "base/win32.h"
#include "panes/life/hostlife.h"

namespace halvorn::panes {

base::Result<std::function<void()>> lockFile(const std::string& path) {
  HANDLE h = CreateFileW(base::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(base::LastError("open " + path));
  // The system drops the lock when the process ends, so a crashed pane host never keeps its
  // successor out.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    auto err = base::LastError("lock " + path);
    CloseHandle(h);
    return std::unexpected(err);
  }
  return std::function<void()>([h] {
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
  });
}

// Windows refuses to delete the image of a running program, so the copy a pane host runs from
// stays without a lock of ours.
void holdOwnExecutable(const std::string&) {}

}  // namespace halvorn::panes
