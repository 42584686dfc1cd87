#include <windows.h>

#include "base/utf8.h"
#include "base/win32.h"

namespace halvorn::base {

static_assert(kShareAll == (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));

std::wstring Wide(std::string_view s) {
  std::u16string u = ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}

Result<std::wstring> WideNoNul(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return Fail(Error("invalid argument"));
  return Wide(s);
}

std::string Narrow(std::wstring_view s) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

Error WinError(std::string_view context, unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) {
    // Not every system has the English texts installed.
    n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string message;
  if (n > 0 && text != nullptr) {
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r')) --n;
    message = Narrow(std::wstring_view(text, n));
  } else {
    message = fmt::format("winapi error #{}", code);
  }
  if (text != nullptr) LocalFree(text);
  if (context.empty()) return Error(message, static_cast<int>(code));
  return Error(fmt::format("{}: {}", context, message), static_cast<int>(code));
}

Error LastError(std::string_view context) { return WinError(context, GetLastError()); }

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) Reset(o.Release());
  return *this;
}

bool Handle::Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

void* Handle::Release() {
  void* h = h_;
  h_ = nullptr;
  return h;
}

void Handle::Reset(void* h) {
  if (Valid()) CloseHandle(h_);
  h_ = h;
}

}  // namespace halvorn::base
