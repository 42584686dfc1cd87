// `serve`: the daemon. Start-up and shutdown run in a fixed order; see serve.cpp.
#pragma once

#include "roles.h"

namespace halvorn {

// Ignores its arguments. 0 after an orderly stop or when another daemon already runs; 1 when
// the data folder cannot be prepared or the control socket cannot be listened on.
int serve(Args args);

}  // namespace halvorn
