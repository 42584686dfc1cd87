#include <windows.h>

#include <cstdint>

#include "base/win32.h"
#include "logx/file.h"
#include "paths/paths.h"

// Every process opens the file append-only and with delete sharing, so the ".1" rename works
// while others hold it open. Each append and each rotation happens under an exclusive lock of
// the file, so entries of different processes never overlap (whether a file system keeps
// concurrent appends whole is not left to chance) and no process appends to a file another has
// just moved aside. Windows locks byte ranges mandatorily, so the lock is taken on one byte far
// past any data the log will hold.

namespace halvorn::logx {
namespace {

constexpr int kReopenTries = 4;
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
int fdOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

HANDLE openAppend(const std::string& path) {
  return CreateFileW(base::Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t size = 0;
};

bool identify(HANDLE h, Identity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  out.volume = info.dwVolumeSerialNumber;
  out.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

// The file the path names now, without opening it for data.
bool identifyPath(const std::string& path, Identity& out) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return h.Valid() && identify(h.Get(), out);
}

void lock(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void unlock(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(h, 0, 1, 0, &at);
}

}  // namespace

File::File(std::string path) : path_(std::move(path)) {}

File::~File() {
  if (fd_ != -1) CloseHandle(handleOf(fd_));
}

void File::openFirst() {
  opened_ = true;
  if (!paths::MakeDirs(paths::Dir(path_))) return;
  HANDLE h = openAppend(path_);
  if (h == INVALID_HANDLE_VALUE) return;
  lock(h);
  Identity now, named;
  bool rotate = identify(h, now) && now.size > kMaxLogSize && identifyPath(path_, named) &&
                named.volume == now.volume && named.index == now.index &&
                MoveFileExW(base::Wide(path_).c_str(), base::Wide(path_ + ".1").c_str(),
                            MOVEFILE_REPLACE_EXISTING);
  unlock(h);
  if (rotate) {
    CloseHandle(h);
    h = openAppend(path_);
    if (h == INVALID_HANDLE_VALUE) return;
  }
  fd_ = fdOf(h);
  if (identify(h, now)) {
    dev_ = now.volume;
    ino_ = now.index;
  }
}

bool File::stillNamed() const {
  Identity named;
  return identifyPath(path_, named) && named.volume == dev_ && named.index == ino_;
}

bool File::reopen() {
  CloseHandle(handleOf(fd_));
  HANDLE h = openAppend(path_);
  fd_ = h == INVALID_HANDLE_VALUE ? -1 : fdOf(h);
  Identity now;
  if (fd_ == -1 || !identify(h, now)) return false;
  dev_ = now.volume;
  ino_ = now.index;
  return true;
}

void File::Append(std::string_view entry) {
  if (!opened_) openFirst();
  if (fd_ == -1) return;
  lock(handleOf(fd_));
  for (int tries = 0; !stillNamed(); ++tries) {
    if (tries == kReopenTries || !reopen()) {
      if (fd_ != -1) unlock(handleOf(fd_));
      return;
    }
    lock(handleOf(fd_));
  }
  while (!entry.empty()) {
    DWORD n = 0;
    if (!WriteFile(handleOf(fd_), entry.data(), static_cast<DWORD>(entry.size()), &n, nullptr) ||
        n == 0) {
      break;
    }
    entry.remove_prefix(n);
  }
  unlock(handleOf(fd_));
}

}  // namespace halvorn::logx
