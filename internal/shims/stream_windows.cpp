#include <io.h>
#include <windows.h>

#include <algorithm>

#include "base/win32.h"
#include "shims/stream.h"

namespace halvorn::shims {
namespace {

// One call moves at most this much: ReadFile and WriteFile take a 32-bit count.
constexpr size_t kMaxStep = 1u << 30;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

base::Result<size_t> FdInput::Read(std::span<char> buf) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min(buf.size(), kMaxStep));
  if (ReadFile(handleOf(fd_), buf.data(), want, &n, nullptr)) return static_cast<size_t>(n);
  DWORD code = GetLastError();
  // The writer's end closed: the end of the input, as a pipe's end reads on POSIX.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
  return base::Fail(base::WinError("read", code));
}

base::Status FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMaxStep));
    if (!WriteFile(handleOf(fd_), bytes.data(), want, &n, nullptr)) {
      return base::Fail(base::WinError("write", GetLastError()));
    }
    if (n == 0) return base::Fail(base::Error("write: nothing written"));
    bytes.remove_prefix(n);
  }
  return {};
}

}  // namespace halvorn::shims
