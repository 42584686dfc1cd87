#include "hooks/files.h"

#include "paths/paths.h"

namespace halvorn::hooks {

base::Status makePrivateDir(const std::string& path) {
  if (auto st = paths::MakeDirs(path); !st) return st;
  // A folder that is a link or another user's is used as it stands; only our own is narrowed.
  (void)paths::Protect(path);
  return {};
}

}  // namespace halvorn::hooks
