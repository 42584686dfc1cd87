// A test's private folder in the temporary folder, removed with everything in it when the object
// ends: as a static object it outlives the tests and goes when the test program exits. A forked
// child must leave with _exit, or its exit would remove the parent's folder.
#pragma once

#include <string>
#include <string_view>

#include "base/tempdir.h"

namespace halvorn::base {

class TempDir {
 public:
  // "<temporary folder>/<prefix>-<random>", owner-only; throws when it cannot be made.
  explicit TempDir(std::string_view prefix)
      : path_(MakeTempDir(std::string(prefix) + "-").value()) {}
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace halvorn::base
