#include "paths/testroot_test.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "paths/paths.h"

namespace halvorn::paths::testing {

base::Result<std::string> MakeTestRoot(std::string_view prefix,
                                       const std::function<void(const std::string&)>& prepare) {
  std::string root = "/tmp/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) return base::Fail(base::ErrnoError("mkdtemp", errno));
  std::error_code ec;
  if (!std::filesystem::create_directories(root + "/home", ec)) {
    std::filesystem::remove_all(root, ec);
    return base::Failf("making {}/home failed", root);
  }
  ::setenv("TANDREL_HALVORN_DATA", (root + "/data").c_str(), 1);
  ::setenv("HOME", (root + "/home").c_str(), 1);
  if (prepare) prepare(root);
  if (auto st = paths::Ensure(); !st) {
    std::filesystem::remove_all(root, ec);
    return base::Fail(st.error());
  }
  return root;
}

}  // namespace halvorn::paths::testing
