// Terminal-tool shims: programs agents call by their Unix names, answered from the pane host.
#pragma once

#include <span>
#include <string>

#include "panes/client.h"
#include "shims/stream.h"

namespace halvorn::shims {

// The tmux emulation: a tmux 3.4 client of a server with one session "tandrel" whose windows
// are the pane host's. `c` may be null (every command then finds no server). Stops the log's
// copy to standard error first. Returns the exit status; the caller closes `c`.
int RunTmux(panes::Client* c, std::span<const std::string> args, Input& in, Output& out,
            Output& err);

// The ps emulation over the pane host's process table. `c` is null when the pane host cannot be
// reached: status 1 and no output. Stops the log's copy to standard error first.
int RunPs(panes::Client* c, std::span<const std::string> args, Output& out, Output& err);

// The python look-alike on the given file descriptors (the process's standard streams), which
// the real interpreter inherits. The caller has stopped the log's copy to standard error.
int RunPython(std::span<const std::string> args, int in, int out, int err);

}  // namespace halvorn::shims
