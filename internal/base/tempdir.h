// New private folders in the system's temporary folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::base {

// The system's temporary folder: $TMPDIR or "/tmp" on POSIX, GetTempPath on Windows (without
// its final separator).
std::string TempRoot();

// Creates `prefix` followed by a random suffix in TempRoot (mode 0700 on POSIX; on Windows the
// folder inherits the temporary folder's access list, which is the user's own) and returns its
// path.
Result<std::string> MakeTempDir(std::string_view prefix);

}  // namespace halvorn::base
