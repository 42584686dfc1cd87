// What the hub's accept loop asks of the platform.
#pragma once

#include "base/error.h"

namespace halvorn::delegation {

// An accept failure that passes (descriptors or buffers short, a connection aborted before it
// was taken): the loop waits a little and accepts again.
bool transientAcceptError(const base::Error& e);

}  // namespace halvorn::delegation
