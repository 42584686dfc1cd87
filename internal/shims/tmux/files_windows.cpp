#include <windows.h>

#include "base/env.h"
#include "base/win32.h"
#include "shims/tmux/files.h"

namespace halvorn::shims {
namespace {

// ReadFile and WriteFile take a 32-bit count.
constexpr size_t kMaxStep = 1u << 30;

class HandleLock : public FileLock {
 public:
  explicit HandleLock(base::Handle h) : h_(std::move(h)) {}
  // Closing the handle releases the lock.

 private:
  base::Handle h_;
};

base::Status writeAll(HANDLE h, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMaxStep));
    if (!WriteFile(h, bytes.data(), want, &n, nullptr) || n == 0) {
      return base::Fail(base::LastError("write " + path));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

}  // namespace

// The new bytes go to a file beside the old one, which then takes its place in one step: a
// reader sees the old content or the new, never a part.
base::Status replaceFile(const std::string& path, std::string_view bytes) {
  std::string tmp = path + "." + std::to_string(base::OwnPID()) + ".tmp";
  std::wstring wtmp = base::Wide(tmp);
  base::Status st;
  {
    base::Handle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return base::Fail(base::LastError("open " + tmp));
    st = writeAll(h.Get(), bytes, tmp);
  }
  if (st && !MoveFileExW(wtmp.c_str(), base::Wide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    st = base::Fail(base::LastError("rename " + tmp));
  }
  if (!st) DeleteFileW(wtmp.c_str());
  return st;
}

bool createExclusive(const std::string& path) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_WRITE, base::kShareAll, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  return h.Valid();
}

base::Result<std::unique_ptr<FileLock>> lockFile(const std::string& path) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             base::kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + path));
  // One byte at the start stands for the whole file; waits until the holder lets go.
  OVERLAPPED at{};
  if (!LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    return base::Fail(base::LastError("lock " + path));
  }
  return std::unique_ptr<FileLock>(std::make_unique<HandleLock>(std::move(h)));
}

}  // namespace halvorn::shims
