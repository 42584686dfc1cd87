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

}  // namespace halvorn
