// The signals that stop the daemon, received on the waiting thread only.
#pragma once

#include <string>

#include "base/context.h"

namespace halvorn::daemon {

// Blocks interrupt, terminate and hang-up in the calling thread and every thread it starts
// afterwards; call before the first thread starts. On Windows it installs the console control
// handler instead, whose events WaitForStop reads.
void BlockStopSignals();

// Waits for one of those signals or for `quit` to close. Returns the signal's word
// ("interrupt", "terminated", "hangup"), or "" for a quit.
std::string WaitForStop(const base::Signal& quit);

// The platform's part: blocks until the first of those signals arrives; its word.
const char* nextStopSignal();

}  // namespace halvorn::daemon
