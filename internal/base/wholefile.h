// Reading a whole file.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::base {

// The file's bytes. A failure reads "open PATH: " or "read PATH: " and the system's text. On
// Windows the file is opened sharing reading, writing and deletion, so the read never stands in
// the way of another process replacing it.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace halvorn::base
