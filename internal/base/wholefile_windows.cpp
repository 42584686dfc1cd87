#include <windows.h>

#include "base/wholefile.h"
#include "base/win32.h"

namespace halvorn::base {

Result<std::string> ReadWholeFile(const std::string& path) {
  Handle h(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return Fail(LastError("open " + path));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.Get(), buf, sizeof buf, &n, nullptr)) return Fail(LastError("read " + path));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace halvorn::base
