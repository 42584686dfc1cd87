#include "paths/testroot_test.h"

#include <filesystem>

#include "base/env.h"
#include "base/tempdir.h"
#include "paths/paths.h"

namespace halvorn::paths::testing {

base::Result<std::string> MakeTestRoot(std::string_view prefix,
                                       const std::function<void(const std::string&)>& prepare) {
  auto dir = base::MakeTempDir(std::string(prefix) + "-");
  if (!dir) return base::Fail(dir.error());
  const std::string root = *dir;
  std::error_code ec;
  if (!std::filesystem::create_directories(root + "/home", ec)) {
    base::RemoveTree(root);
    return base::Failf("making {}/home failed", root);
  }
  base::Setenv("TANDREL_HALVORN_DATA", root + "/data");
  base::Setenv("HOME", root + "/home");
  if (prepare) prepare(root);
  if (auto st = paths::Ensure(); !st) {
    base::RemoveTree(root);
    return base::Fail(st.error());
  }
  return root;
}

}  // namespace halvorn::paths::testing
