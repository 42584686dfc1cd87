// The tmux emulation: a tmux 3.4 client of a server with one session "tandrel" whose windows
// are the pane host's.
#pragma once

#include <span>
#include <string>

#include "panes/client.h"
#include "shims/stream.h"

namespace halvorn::shims {

// `c` may be null (every command then finds no server). Stops the log's copy to standard error
// first. Returns the exit status; the caller closes `c`.
int RunTmux(panes::Client* c, std::span<const std::string> args, Input& in, Output& out,
            Output& err);

}  // namespace halvorn::shims
