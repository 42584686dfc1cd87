// Whole reads of small kernel files (/proc entries).
#pragma once

#include <string>

namespace halvorn::base {

// The file's bytes, or "" when it cannot be opened. Plain reads: a process that ends meanwhile
// makes reads of its /proc files fail with ESRCH, which must end the read, not throw.
std::string ReadProcFile(const std::string& path);

}  // namespace halvorn::base
