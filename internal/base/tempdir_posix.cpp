#include <stdlib.h>

#include <cerrno>

#include "base/env.h"
#include "base/tempdir.h"

namespace halvorn::base {

std::string TempRoot() {
  std::string tmp = Getenv("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  std::string folder = TempRoot() + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return Fail(ErrnoError("mkdir " + folder, errno));
  return folder;
}

}  // namespace halvorn::base
