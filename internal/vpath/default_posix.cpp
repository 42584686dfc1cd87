#include <cstdlib>

#include "paths/paths.h"
#include "vpath/vpath.h"

namespace halvorn::vpath {

const Mapper& Default() {
  static const Mapper m = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string temp = tmp && *tmp == '/' ? tmp : "/tmp";
    std::string home = paths::Home();
    return Mapper{home.empty() ? home : paths::Clean(home), paths::Clean(temp), false};
  }();
  return m;
}

}  // namespace halvorn::vpath
