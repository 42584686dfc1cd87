#include <dirent.h>

#include <map>
#include <set>
#include <string>

#include "base/procfile.h"
#include "winutil/winutil.h"

namespace halvorn::winutil {

std::vector<int64_t> Descendants(int64_t pid) {
  std::multimap<int64_t, int64_t> children;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return {};
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    std::string stat = base::ReadProcFile(std::string("/proc/") + d->d_name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    if (stat[close + 2] == 'Z') continue;  // ended, only not yet reaped
    int64_t ppid = std::strtoll(stat.c_str() + close + 4, nullptr, 10);
    children.emplace(ppid, std::strtoll(d->d_name, nullptr, 10));
  }
  closedir(dir);
  std::vector<int64_t> out;
  std::set<int64_t> seen{pid};
  std::vector<int64_t> todo{pid};
  while (!todo.empty()) {
    int64_t p = todo.back();
    todo.pop_back();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it) {
      if (!seen.insert(it->second).second) continue;
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

}  // namespace halvorn::winutil
