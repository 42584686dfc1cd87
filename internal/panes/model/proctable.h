// Window process tables: each window's processes as a tree, with the foreground marked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "panes/client.h"

namespace halvorn::panes {

// One process while a table is built.
struct ProcInfo {
  int64_t pid = 0;
  int64_t ppid = 0;
  std::string exe;   // base name of the program file
  std::string args;  // posixArgs form
  base::SysTime start{};
};

// The rows of one window: roots with their children depth first, earlier started first,
// the window's program leading; the foreground process and its descendants marked.
std::vector<Proc> buildTable(int64_t index, const std::string& tty, int64_t mainPid,
                             const std::vector<ProcInfo>& procs);

// The living processes read in one pass, so the tables of every window cost one look at the
// process list rather than one per window. On Linux a look holds this process's own tree only.
class ProcSnapshot {
 public:
  // What the snapshot knows of one process.
  struct Entry {
    int64_t ppid = 0;
    std::string comm;
    unsigned long long startTicks = 0;
  };

  static ProcSnapshot take();

  // Every living process of the job that runs the window program `mainPid`: the descendants
  // of its job keeper, the program's parent. Null when the program is not in the snapshot, and
  // always on Windows, where only the job object knows its members: the caller asks the job.
  std::optional<std::vector<int64_t>> jobPids(int64_t mainPid) const;
  // The processes among `pids` that are in the snapshot, with their program names and, with
  // `withArgs`, their command lines (the foreground choice needs none, and reading them is most
  // of a window list's cost); `mainPid` gets `mainStart` as its start time.
  std::vector<ProcInfo> collect(const std::vector<int64_t>& pids, int64_t mainPid,
                                base::SysTime mainStart, bool withArgs = true) const;

 private:
  std::unordered_map<int64_t, Entry> procs_;
  std::multimap<int64_t, int64_t> children_;  // parent to child, in the order scanned
};

}  // namespace halvorn::panes
