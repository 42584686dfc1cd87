#include <windows.h>

#include "base/win32.h"
#include "paths/paths.h"
#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

// The system's temporary folder without its final separator.
std::string systemTemp() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "";
  std::string temp = base::Narrow(std::wstring_view(buf, n));
  while (temp.size() > 3 && (temp.back() == '\\' || temp.back() == '/')) temp.pop_back();
  return temp;
}

}  // namespace

const Mapper& Default() {
  static const Mapper m = [] {
    std::string home = paths::Home();
    return Mapper{home.empty() ? home : paths::Clean(home), systemTemp(), true};
  }();
  return m;
}

}  // namespace halvorn::vpath
