#include <windows.h>

#include <algorithm>

#include "base/stdio.h"
#include "base/win32.h"

namespace halvorn::base {
namespace {

// One console write at most this many UTF-16 units: older consoles fail larger writes.
constexpr DWORD kConsoleChunk = 16384;

bool writeAll(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring wide = Wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(rest.size(), kConsoleChunk));
      if (!WriteConsoleW(h, rest.data(), want, &n, nullptr) || n == 0) return false;
      rest.remove_prefix(n);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(h, text.data(), want, &n, nullptr) || n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace

bool WriteStdout(std::string_view text) { return writeAll(STD_OUTPUT_HANDLE, text); }
bool WriteStderr(std::string_view text) { return writeAll(STD_ERROR_HANDLE, text); }

}  // namespace halvorn::base
