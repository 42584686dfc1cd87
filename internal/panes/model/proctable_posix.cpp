#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "base/procfile.h"
#include "panes/model/names.h"
#include "panes/model/proctable.h"

namespace halvorn::panes {
namespace {

struct statFields {
  std::string comm;
  int64_t ppid = 0;
  unsigned long long startTicks = 0;
};

std::optional<statFields> readStat(int64_t pid) {
  std::string stat = base::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
    return std::nullopt;
  if (stat[close + 2] == 'Z') return std::nullopt;  // ended, not yet reaped
  statFields f;
  f.comm = stat.substr(open + 1, close - open - 1);
  const char* p = stat.c_str() + close + 2;
  // After ") ": state ppid ...; starttime is the 20th field after the state.
  std::vector<unsigned long long> fields;
  for (int i = 0; i < 20 && *p; ++i) {
    p = std::strchr(p, ' ');
    if (p == nullptr) break;
    fields.push_back(std::strtoull(++p, nullptr, 10));
  }
  if (fields.size() < 20) return std::nullopt;
  f.ppid = static_cast<int64_t>(fields[0]);
  f.startTicks = fields[18];
  return f;
}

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

std::vector<procInfo> collectProcs(const std::vector<int64_t>& pids, int64_t mainPid,
                                   base::SysTime mainStart) {
  static const long hz = sysconf(_SC_CLK_TCK);
  std::vector<procInfo> out;
  for (int64_t pid : pids) {
    auto st = readStat(pid);
    if (!st) continue;
    procInfo p;
    p.pid = pid;
    p.ppid = st->ppid;
    p.exe = exeName(pid, st->comm);
    std::string line = commandLine(pid);
    p.args = posixArgs(line.empty() ? p.exe : line);
    p.start = pid == mainPid
                  ? mainStart
                  : bootTime() + std::chrono::duration_cast<base::SysTime::duration>(
                                     std::chrono::milliseconds(st->startTicks * 1000 / hz));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace halvorn::panes
