// What Splice asks of the platform: moving bytes from one socket to another inside the kernel.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/socket.h"

namespace halvorn::base {

// How a copy inside the kernel ended: `read` holds the source's end (ok) or its failure; none
// when writing to the destination failed.
struct KernelCopyEnd {
  std::optional<Status> read;
};

// Moves what `in` delivers to `out` without bringing it into the process, at most `window`
// bytes between them at a time, until `in` ends or fails or a write fails. None, with nothing
// moved, when the platform or these sockets cannot do that.
std::optional<KernelCopyEnd> KernelCopy(Conn& in, Conn& out, size_t window);

}  // namespace halvorn::base
