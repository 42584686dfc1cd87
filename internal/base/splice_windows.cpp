#include "base/splice_platform.h"

namespace halvorn::base {

// Windows has no copy between two sockets that skips the process; Splice's own loop serves.
std::optional<KernelCopyEnd> KernelCopy(Conn&, Conn&, size_t) { return std::nullopt; }

}  // namespace halvorn::base
