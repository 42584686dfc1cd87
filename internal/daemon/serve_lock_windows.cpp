#include <windows.h>

#include "base/win32.h"
#include "daemon/serve_lock.h"

namespace halvorn::daemon {

struct ServeLock::Held {
  base::Handle file;
};

base::Result<std::optional<ServeLock>> ServeLock::Take(const std::string& path) {
  base::Handle file(CreateFileW(base::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return base::Fail(base::LastError("open " + path));
  // Held until the handle closes, which the system does when the process ends.
  OVERLAPPED at{};
  if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<ServeLock>();
    return base::Fail(base::LastError("lock " + path));
  }
  return std::optional<ServeLock>(ServeLock(std::make_shared<Held>(Held{std::move(file)})));
}

}  // namespace halvorn::daemon
