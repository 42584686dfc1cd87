// The ps and python roles: the emulations of those tools in a pane-host window.
#pragma once

#include "roles.h"
#include "tmux_role.h"

namespace halvorn {

// Quiet log, then the ps emulation over a connection from `connect`, or with none when that
// fails (status 1, no output). The connection is closed after the run.
int runPsWith(Args args, const PanesConnect& connect);
int runPs(Args args);

// Quiet log, then the python look-alike on the process's standard streams.
int runPython(Args args);

}  // namespace halvorn
