#include <windows.h>

#include <algorithm>

#include "base/win32.h"
#include "sessions/files.h"
#include "sessions/sessions.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {

std::vector<std::string> Folders(std::string_view folder) {
  auto real = vpath::Default().ToReal(folder);
  if (!real) return {};
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(base::Wide(*real + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> names;
  do {
    std::string name = base::Narrow(found.cFileName);
    // The "." names (and "." and ".." themselves) are left out as on every platform.
    if (name.starts_with(".")) continue;
    const std::string joined = *real + "\\" + name;
    if (!isFolder(joined)) continue;
    DWORD attrs = GetFileAttributesW(base::Wide(joined).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
      continue;
    }
    names.push_back(std::move(name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

}  // namespace halvorn::sessions
