#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "base/procfile.h"
#include "panes/model/names.h"
#include "panes/model/proctable.h"

namespace halvorn::panes {
namespace {

base::SysTime bootTime() {
  static const base::SysTime boot = [] {
    std::ifstream in("/proc/stat");
    std::string word;
    long long secs = 0;
    while (in >> word) {
      if (word == "btime") {
        in >> secs;
        break;
      }
    }
    return base::SysTime(std::chrono::seconds(secs));
  }();
  return boot;
}

// The command line with each argument holding a blank in double quotes, so that its program
// stays one word.
std::string commandLine(int64_t pid) {
  std::string raw = base::ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::string out;
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find('\0', at);
    if (end == std::string::npos) end = raw.size();
    std::string arg = raw.substr(at, end - at);
    at = end + 1;
    if (!out.empty()) out += ' ';
    if (arg.find_first_of(" \t") != std::string::npos) {
      out += '"' + arg + '"';
    } else {
      out += arg;
    }
  }
  return out;
}

std::string exeName(int64_t pid, const std::string& comm) {
  char buf[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return exeBase(comm);
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return exeBase(path);
}

}  // namespace

procSnapshot procSnapshot::take() {
  procSnapshot snap;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return snap;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    std::string stat = base::ReadProcFile(std::string("/proc/") + d->d_name + "/stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
      continue;
    if (stat[close + 2] == 'Z') continue;  // ended, not yet reaped
    // After ") ": state ppid ...; starttime is the 20th field after the state.
    const char* p = stat.c_str() + close + 2;
    unsigned long long fields[20];
    int got = 0;
    for (; got < 20; ++got) {
      p = std::strchr(p, ' ');
      if (p == nullptr) break;
      fields[got] = std::strtoull(++p, nullptr, 10);
    }
    if (got < 20) continue;
    int64_t pid = std::strtoll(d->d_name, nullptr, 10);
    entry e;
    e.ppid = static_cast<int64_t>(fields[0]);
    e.comm = stat.substr(open + 1, close - open - 1);
    e.startTicks = fields[18];
    snap.children_.emplace(e.ppid, pid);
    snap.procs_.emplace(pid, std::move(e));
  }
  closedir(dir);
  return snap;
}

std::optional<std::vector<int64_t>> procSnapshot::jobPids(int64_t mainPid) const {
  auto main = procs_.find(mainPid);
  if (main == procs_.end()) return std::nullopt;
  int64_t keeper = main->second.ppid;
  std::vector<int64_t> out;
  std::set<int64_t> seen{keeper};
  std::vector<int64_t> todo{keeper};
  while (!todo.empty()) {
    int64_t p = todo.back();
    todo.pop_back();
    auto [b, e] = children_.equal_range(p);
    for (auto it = b; it != e; ++it) {
      if (!seen.insert(it->second).second) continue;
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

std::vector<procInfo> procSnapshot::collect(const std::vector<int64_t>& pids, int64_t mainPid,
                                            base::SysTime mainStart) const {
  static const long hz = sysconf(_SC_CLK_TCK);
  std::vector<procInfo> out;
  for (int64_t pid : pids) {
    auto st = procs_.find(pid);
    if (st == procs_.end()) continue;
    procInfo p;
    p.pid = pid;
    p.ppid = st->second.ppid;
    p.exe = exeName(pid, st->second.comm);
    std::string line = commandLine(pid);
    p.args = posixArgs(line.empty() ? p.exe : line);
    p.start = pid == mainPid
                  ? mainStart
                  : bootTime() + std::chrono::duration_cast<base::SysTime::duration>(
                                     std::chrono::milliseconds(st->second.startTicks * 1000 / hz));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace halvorn::panes
