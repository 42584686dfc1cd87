// What the job code shared by every platform needs from each platform's file.
#pragma once

#include "base/context.h"

namespace halvorn::winutil {

// How long one wait of a Wait bound to `ctx` lasts, in milliseconds, before it looks at the
// context again.
int contextSliceMs(const base::Context& ctx);

}  // namespace halvorn::winutil
