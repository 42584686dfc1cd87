#include <windows.h>

#include "base/win32.h"
#include "term/folder.h"

namespace halvorn::term {

PathStyle LocalPathStyle() { return PathStyle::kWindows; }

std::string LocalHostName() {
  std::wstring buf(256, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) {
    if (GetLastError() != ERROR_MORE_DATA) return {};
    buf.resize(n);
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) return {};
  }
  buf.resize(n);
  return base::Narrow(buf);
}

}  // namespace halvorn::term
