// The tmux role: the emulation answers on the pane host's windows.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "panes/client.h"
#include "roles.h"

namespace halvorn {

using PanesConnect = std::function<base::Result<std::unique_ptr<panes::Client>>()>;

// Quiet log, then the emulation over a connection from `connect`; without one, "no server
// running on tandrel" and status 1. The connection is closed after the run.
int runTmuxWith(Args args, const PanesConnect& connect);
int runTmux(Args args);

}  // namespace halvorn
