// Opening web addresses in the user's default browser.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::winopen {

// Opens `addr` in the default browser without waiting; only a failure to start the opener is
// reported. Only http and https addresses are opened: anything else could name a local file
// or program, so it is refused and nothing starts.
base::Status URL(const std::string& addr);

// True for an http:// or https:// address (scheme in any case) with a host and no blanks or
// control characters.
bool IsWebAddress(const std::string& addr);

}  // namespace halvorn::winopen
