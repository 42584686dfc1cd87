#include "base/tempdir.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/fspath.h"

namespace halvorn::base {

void RemoveTree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::recursive_directory_iterator it(FsPath(path), ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Deepest first, so each folder is empty (or as empty as it gets) when its turn comes.
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const auto& e : entries) fs::remove(e, ec);
  fs::remove(FsPath(path), ec);
}

}  // namespace halvorn::base
