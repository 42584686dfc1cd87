// Window process tables: each window's processes as a tree, with the foreground marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panes/client.h"

namespace halvorn::panes {

// One process while a table is built.
struct procInfo {
  int64_t pid = 0;
  int64_t ppid = 0;
  std::string exe;   // base name of the program file
  std::string args;  // posixArgs form
  base::SysTime start{};
};

// The rows of one window: roots with their children depth first, earlier started first,
// the window's program leading; the foreground process and its descendants marked.
std::vector<Proc> buildTable(int64_t index, const std::string& tty, int64_t mainPid,
                             const std::vector<procInfo>& procs);

// The processes among `pids` that are running, read from the system; `mainPid` gets
// `mainStart` as its start time.
std::vector<procInfo> collectProcs(const std::vector<int64_t>& pids, int64_t mainPid,
                                   base::SysTime mainStart);

}  // namespace halvorn::panes
