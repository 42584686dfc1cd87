#include <windows.h>

#include "base/win32.h"
#include "shims/system.h"

namespace halvorn::shims {
namespace {

// An account name has at most 256 characters (UNLEN); a DNS host name at most 255.
constexpr DWORD kNameMax = 257;

}  // namespace

std::string userName() {
  wchar_t buf[kNameMax];
  DWORD n = kNameMax;
  if (!GetUserNameW(buf, &n) || n <= 1) return "user";
  return accountBaseName(base::Narrow(std::wstring_view(buf, n - 1)));
}

std::string systemHostName() {
  wchar_t buf[kNameMax];
  DWORD n = kNameMax;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return base::Narrow(std::wstring_view(buf, n));
}

}  // namespace halvorn::shims
