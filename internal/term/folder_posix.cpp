#include <unistd.h>

#include "term/folder.h"

namespace halvorn::term {

PathStyle LocalPathStyle() { return PathStyle::kPosix; }

std::string LocalHostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace halvorn::term
