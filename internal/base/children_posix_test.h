// The pids of this process's children, read from /proc: a test that starts programs checks that
// none is left behind.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/wholefile.h"

namespace halvorn::base {

inline std::vector<int> OwnChildren() {
  std::vector<int> kids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    auto stat = ReadWholeFile((e.path() / "stat").string());
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 > stat->size()) continue;
    std::istringstream rest(stat->substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) kids.push_back(std::atoi(e.path().filename().c_str()));
  }
  return kids;
}

}  // namespace halvorn::base
