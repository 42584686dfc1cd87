// The program's copies in the data folder's bin: the stable path and the tool shims.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn {

// Keeps bin's copies of the running program up to date; failures are logged per file.
void installBinaries();
// The same from `source` into `binDir`.
void installBinariesFrom(const std::string& source, const std::string& binDir);

// True when `target` already is a copy of `source`: same size, not older, same bytes.
bool sameFile(const std::string& source, const std::string& target);
// Copies through target + ".tmp" (mode 0755) and moves it over the target.
base::Status copyFile(const std::string& source, const std::string& target);
// Makes `tmp` a second name of `copy`, one of bin's copies, where that serves as another copy:
// on POSIX, for a copy with the mode 0755 copies get (bin's copies are only replaced by rename,
// never written in place). False when the bytes must be copied.
bool linkAsCopy(const std::string& copy, const std::string& tmp);

}  // namespace halvorn
