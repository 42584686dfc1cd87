// Test support for process trees on POSIX: whether the processes a test started still run, and
// an owner process killed with SIGKILL once it reported its tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvorn::winutil::treetest {

// True while `pid` exists and is not a zombie.
bool Running(int64_t pid);

// Polls until none of `pids` runs; false when some still run after `limit`.
bool AllGone(const std::vector<int64_t>& pids, std::chrono::milliseconds limit);

// What KillOwner saw.
struct KilledOwner {
  std::string text;           // what the child wrote
  std::vector<int64_t> pids;  // its lines as process ids
  bool allRan = false;        // every one of them ran when the child was killed
};

// Forks a child that runs `child(fd)`, which writes one process id a line to `fd`, closes it and
// waits to be killed (it never returns). Once `fd` closes the child is killed with SIGKILL and
// reaped.
KilledOwner KillOwner(const std::function<void(int fd)>& child);

}  // namespace halvorn::winutil::treetest
