// The pane host as a process of its own: the panehost command, making sure one runs, stopping
// it, asking it, and replacing an idle one of an older protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "panes/client.h"

namespace halvorn::panes {

// The body of the panehost command; the process's exit status, 0 or 1.
int RunHost();

// A connection to the running pane host, starting one from the versioned copy when none answers.
base::Result<std::unique_ptr<Client>> EnsureHost();

// Asks the running pane host to shut down; it refuses while it has windows unless forced.
base::Status StopHost(bool force);

struct HostFacts {
  int64_t version = 0;
  int64_t windows = 0;
};
// The protocol version and window count of the running pane host.
base::Result<HostFacts> HostInfo();

// The daemon's watcher: replaces a pane host of an older protocol once it has no windows, then
// ends; it also ends when asking fails or the host is current, and when `stop` closes.
void WatchIdleUpgrade(const base::Signal& stop);

}  // namespace halvorn::panes
