// A whole buffer written to a descriptor, for the POSIX files that write one.
#pragma once

#include <string_view>

#include "base/error.h"

namespace halvorn::hostexec {

// Every byte, again after EINTR; a failure reads "write: " and the system's text.
base::Status writeAll(int fd, std::string_view bytes);

}  // namespace halvorn::hostexec
