// Delegation: the hub on delegation.sock that joins agents' MCP streams to relays of Tandrel
// Kelm or answers them itself, and the stream utilities its neighbours use around it.
#pragma once

#include "delegation/hub.h"
#include "delegation/shim.h"
#include "delegation/stream.h"
