// The daemon's terminal starter: an interactive bash, or a bash command, on a pseudo terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "pty/pty.h"

namespace halvorn {

// A started terminal: the program on its pseudo terminal.
using Terminal = pty::Process;

// With a command: bash --noprofile --norc -c <command>, the environment as given. Without one:
// bash --login -i, the environment without the variables that only scripted runs want. `env`
// is a list of NAME=value entries; bash is the one on the daemon's PATH.
base::Result<std::unique_ptr<Terminal>> startTerminal(const std::string& command,
                                                      const std::vector<std::string>& env,
                                                      const std::string& dir, uint32_t cols,
                                                      uint32_t rows);

}  // namespace halvorn
