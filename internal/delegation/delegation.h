// Delegation: the hub on delegation.sock that joins agents' MCP streams to relays of Tandrel
// Kelm or answers them itself. The streams around it (Watched, Splice) are base's.
#pragma once

#include "delegation/hub.h"
#include "delegation/shim.h"
