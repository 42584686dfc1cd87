// The job keeper: the process between a job's owner and its program. It runs in a child of a
// possibly multi-threaded owner straight after fork, so it uses system calls only: no
// allocation, no locks, no stdio.
#pragma once

#include <cstdint>

namespace halvorn::winutil::keeper {

// Records from the keeper to the owner, each 8 bytes: a tag, three unused bytes, an int32.
enum Tag : char {
  kStarted = 'P',  // value: the program's pid
  kChdirFailed = 'C',  // value: errno of chdir
  kExecFailed = 'E',   // value: errno of execve
  kExited = 'X',       // value: exit code, or -signal
};
struct Record {
  char tag;
  char pad[3];
  int32_t value;
};
static_assert(sizeof(Record) == 8);

// Bytes from the owner to the keeper. End of stream means the same as kKill, and the keeper
// then leaves once the tree is gone.
inline constexpr char kKill = 'k';

// Everything the keeper needs, built by the owner before fork.
struct Plan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null: stay
  int stdio[3];     // -1: /dev/null
  bool terminalSession;
};

[[noreturn]] void Run(const Plan& plan, int link);

}  // namespace halvorn::winutil::keeper
