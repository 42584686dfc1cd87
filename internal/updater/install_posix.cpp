#include <sys/stat.h>

#include <cerrno>

#include "base/detached.h"
#include "updater/install.h"

namespace halvorn::updater {

base::Status StartInstaller(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) return base::Fail(base::ErrnoError("chmod " + path, errno));
  return base::StartDetached({path, "/S"});
}

}  // namespace halvorn::updater
