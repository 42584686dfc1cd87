// A test's private folder in the temporary folder, removed with everything in it when the object
// ends: as a static object it outlives the tests and goes when the test program exits. A forked
// child must leave with _exit, or its exit would remove the parent's folder.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace halvorn::base {

class TempDir {
 public:
  // "<temporary folder>/<prefix>-<random hex>", owner-only; throws when it cannot be made.
  explicit TempDir(std::string_view prefix) {
    namespace fs = std::filesystem;
    std::random_device random;
    fs::path p;
    do {
      p = fs::temp_directory_path() / (std::string(prefix) + "-" + hex(random()));
    } while (!fs::create_directory(p));
    fs::permissions(p, fs::perms::owner_all);
    path_ = p.string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  static std::string hex(unsigned v) {
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = "0123456789abcdef"[v & 15];
    return out;
  }
  std::string path_;
};

}  // namespace halvorn::base
