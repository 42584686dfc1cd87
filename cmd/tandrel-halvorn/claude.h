// `claude [args…]` and the tandrel-claude name: Claude Code in the current folder, started by
// the daemon and attached to this terminal.
#pragma once

#include "roles.h"

namespace halvorn {

int runClaude(Args args);

}  // namespace halvorn
