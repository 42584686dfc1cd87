#include <dirent.h>

#include <algorithm>

#include "sessions/files.h"
#include "sessions/sessions.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {

std::vector<std::string> Folders(std::string_view folder) {
  auto real = vpath::Default().ToReal(folder);
  if (!real) return {};
  DIR* dir = ::opendir(real->c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // Names beginning with "." are the hidden ones here; they also cover "." and "..".
    if (name.starts_with(".")) continue;
    if (isFolder(*real + "/" + name)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

}  // namespace halvorn::sessions
