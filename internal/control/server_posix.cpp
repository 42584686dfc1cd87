#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "control/server_platform.h"

namespace halvorn::control {

bool temporaryAcceptFailure(const base::Error& e) {
  int code = e.Code();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

PathEntry entryAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathEntry::none;
  return S_ISSOCK(st.st_mode) ? PathEntry::socket : PathEntry::other;
}

void removeEntry(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace halvorn::control
