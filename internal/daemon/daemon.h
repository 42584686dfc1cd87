// `serve`: the daemon. Start-up and shutdown run in a fixed order; see daemon.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "pty/pty.h"

namespace halvorn::daemon {

// What the daemon takes from the program it runs in.
struct Program {
  // Brings the data folder's copies of the running program up to date.
  std::function<void()> InstallBinaries;
  // The terminal an interactive exec request gets: (command, NAME=value environment, folder,
  // cols, rows); an empty command is an interactive login shell.
  std::function<base::Result<std::unique_ptr<pty::Process>>(
      const std::string& command, const std::vector<std::string>& env, const std::string& dir,
      uint32_t cols, uint32_t rows)>
      StartTerminal;
};

// 0 after an orderly stop or when another daemon already runs; 1 when the data folder cannot be
// prepared or the control socket cannot be listened on.
int Serve(const Program& program);

}  // namespace halvorn::daemon
