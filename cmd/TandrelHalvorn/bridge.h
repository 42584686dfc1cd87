// The bridge table: the twelve native functions both pages may call.
#pragma once

#include "bridge_call.h"

namespace halvorn::tray {

// A new table for one host.
Handlers bridge();

// The quit confirmation for `agents` running agents.
std::string quitQuestion(int64_t agents);

}  // namespace halvorn::tray
