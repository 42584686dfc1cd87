#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/env.h"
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

// None once the process has ended: a zombie, or one gone, has no program file. One that may
// not be examined (a set-user-id program) is named by `comm`.
std::optional<std::string> exeName(int64_t pid, const std::string& comm) {
  char buf[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n < 0 && errno == ENOENT) return std::nullopt;
  if (n <= 0) return exeBase(comm);
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return exeBase(path);
}

}  // namespace

namespace {

// The numbers /proc lists: one per process, threads left out.
std::vector<int64_t> listPids() {
  std::vector<int64_t> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    out.push_back(std::strtoll(d->d_name, nullptr, 10));
  }
  closedir(dir);
  return out;
}

struct StatLine {
  ProcSnapshot::Entry e;
  bool ended = false;  // a zombie: ended, not yet reaped
};

// The process's parent, name and start from /proc/<pid>/stat; none once it has gone.
std::optional<StatLine> readStat(int64_t pid) {
  std::string stat = base::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
    return std::nullopt;
  // After ") ": state ppid ...; starttime is the 20th field after the state.
  const char* p = stat.c_str() + close + 2;
  unsigned long long fields[20];
  int got = 0;
  for (; got < 20; ++got) {
    p = std::strchr(p, ' ');
    if (p == nullptr) break;
    fields[got] = std::strtoull(++p, nullptr, 10);
  }
  if (got < 20) return std::nullopt;
  StatLine out;
  out.ended = stat[close + 2] == 'Z';
  out.e.ppid = static_cast<int64_t>(fields[0]);
  out.e.comm = stat.substr(open + 1, close - open - 1);
  out.e.startTicks = fields[18];
  return out;
}

// What one look keeps for the next. A process outside this process's tree never joins it (only
// a fork from inside does), and the kernel hands a number out again only after going round all
// of them, so a number seen outside is not read again while it is listed; one of ours is read
// again only when its parent has gone (it was then reparented). A look costs what changed plus
// our own processes, not the whole system's.
struct LookCache {
  std::mutex mu;  // guards ours and foreign; held for a whole look
  std::unordered_map<int64_t, ProcSnapshot::Entry> ours;
  std::unordered_set<int64_t> foreign;
};

}  // namespace

ProcSnapshot ProcSnapshot::take() {
  static LookCache cache;
  const int64_t root = base::OwnPID();
  const std::vector<int64_t> listed = listPids();
  const std::unordered_set<int64_t> present(listed.begin(), listed.end());
  std::lock_guard lock(cache.mu);
  std::unordered_map<int64_t, Entry> candidates;
  std::unordered_set<int64_t> ended;
  for (int64_t pid : listed) {
    if (cache.foreign.contains(pid)) continue;
    auto known = cache.ours.find(pid);
    if (known != cache.ours.end() && present.contains(known->second.ppid)) {
      candidates.emplace(pid, known->second);
      continue;
    }
    auto line = readStat(pid);
    if (!line) continue;
    if (line->ended) ended.insert(pid);
    candidates.emplace(pid, std::move(line->e));
  }

  std::unordered_multimap<int64_t, int64_t> children;
  for (const auto& [pid, e] : candidates) {
    if (pid != root) children.emplace(e.ppid, pid);
  }
  std::unordered_set<int64_t> inTree{root};
  std::vector<int64_t> todo{root};
  while (!todo.empty()) {
    auto [b, e] = children.equal_range(todo.back());
    todo.pop_back();
    for (auto it = b; it != e; ++it) {
      if (inTree.insert(it->second).second) todo.push_back(it->second);
    }
  }

  ProcSnapshot snap;
  std::unordered_set<int64_t> foreign;
  for (int64_t pid : cache.foreign) {
    if (present.contains(pid)) foreign.insert(pid);
  }
  cache.ours.clear();
  for (int64_t pid : listed) {
    auto c = candidates.find(pid);
    if (c == candidates.end()) continue;
    if (!inTree.contains(pid)) {
      foreign.insert(pid);
      continue;
    }
    // A zombie is read again at the next look, by when it has usually gone.
    if (ended.contains(pid)) continue;
    cache.ours.emplace(pid, c->second);
    snap.children_.emplace(c->second.ppid, pid);
    snap.procs_.emplace(pid, std::move(c->second));
  }
  cache.foreign = std::move(foreign);
  return snap;
}

std::optional<std::vector<int64_t>> ProcSnapshot::jobPids(int64_t mainPid) const {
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

std::vector<ProcInfo> ProcSnapshot::collect(const std::vector<int64_t>& pids, int64_t mainPid,
                                            base::SysTime mainStart, bool withArgs) const {
  static const long hz = sysconf(_SC_CLK_TCK);
  std::vector<ProcInfo> out;
  for (int64_t pid : pids) {
    auto st = procs_.find(pid);
    if (st == procs_.end()) continue;
    auto exe = exeName(pid, st->second.comm);
    if (!exe) continue;
    ProcInfo p;
    p.pid = pid;
    p.ppid = st->second.ppid;
    p.exe = std::move(*exe);
    if (withArgs) {
      std::string line = commandLine(pid);
      p.args = posixArgs(line.empty() ? p.exe : line);
    }
    p.start = pid == mainPid
                  ? mainStart
                  : bootTime() + std::chrono::duration_cast<base::SysTime::duration>(
                                     std::chrono::milliseconds(st->second.startTicks * 1000 / hz));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace halvorn::panes
