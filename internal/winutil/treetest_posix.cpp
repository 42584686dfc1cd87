#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "base/eventually_test.h"
#include "base/procfile.h"
#include "winutil/treetest.h"

namespace halvorn::winutil::treetest {

using namespace std::chrono_literals;

bool Running(int64_t pid) {
  std::string stat = base::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool AllGone(const std::vector<int64_t>& pids, std::chrono::milliseconds limit) {
  return base::Eventually([&] { return std::none_of(pids.begin(), pids.end(), Running); }, limit);
}

KilledOwner KillOwner(const std::function<void(int fd)>& child) {
  KilledOwner out;
  int p[2];
  if (::pipe(p) != 0) return out;
  pid_t owner = ::fork();
  if (owner < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return out;
  }
  if (owner == 0) {
    ::close(p[0]);
    child(p[1]);
    _exit(127);
  }
  ::close(p[1]);
  char buf[512];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) {
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  for (size_t at = 0, nl; (nl = out.text.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.pids.push_back(std::stoll(out.text.substr(at, nl - at)));
  }
  out.allRan = std::all_of(out.pids.begin(), out.pids.end(), Running);
  ::kill(owner, SIGKILL);
  int status;
  ::waitpid(owner, &status, 0);
  return out;
}

}  // namespace halvorn::winutil::treetest
