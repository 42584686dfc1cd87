// New private folders in the system's temporary folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::base {

// The system's temporary folder: $TMPDIR or "/tmp" on POSIX, GetTempPath on Windows (without
// its final separator).
std::string TempRoot();

// Removes the folder and everything in it as far as it can, ignoring failures, in one pass: a
// file another handle holds open may stay listed on Windows after its deletion, and a removal
// that retries until the folder is empty would never end.
void RemoveTree(const std::string& path);

// Creates `prefix` followed by a random suffix in TempRoot (mode 0700 on POSIX; on Windows the
// folder inherits the temporary folder's access list, which is the user's own) and returns its
// path.
Result<std::string> MakeTempDir(std::string_view prefix);

}  // namespace halvorn::base
