// The process-wide quit channel: closing it asks serve to stop.
#pragma once

#include "base/context.h"

namespace halvorn::daemon {

// Closed at most once (a second Close does nothing), by the daemon-level quit verb.
base::Signal& QuitChannel();

}  // namespace halvorn::daemon
