#include <windows.h>
#include <winsock2.h>

#include "base/win32.h"
#include "control/server_platform.h"

namespace halvorn::control {

bool temporaryAcceptFailure(const base::Error& e) {
  int code = e.Code();
  return code == WSAEMFILE || code == WSAENOBUFS;
}

// A socket's file is a reparse point with the AF_UNIX tag; the find data names the tag.
PathEntry entryAt(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(base::Wide(path).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return PathEntry::none;
  FindClose(h);
  bool socket = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                found.dwReserved0 == IO_REPARSE_TAG_AF_UNIX;
  return socket ? PathEntry::socket : PathEntry::other;
}

void removeEntry(const std::string& path) { DeleteFileW(base::Wide(path).c_str()); }

}  // namespace halvorn::control
