// Starting programs that outlive their starter.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace halvorn {

// Starts `program` with `args` in a session of its own, with standard input, output and error
// on the null device, no other descriptor inherited and default signal handling; does not wait
// for it. Fails when the program cannot be started.
base::Status spawnDetached(const std::string& program, const std::vector<std::string>& args);

// True when a daemon answers /health, starting the running program with "serve" and waiting
// for it when none does.
bool ensureDaemon();
// The same, starting `program` with "serve".
bool ensureDaemonFrom(const std::string& program);

}  // namespace halvorn
