// The version resource of a Windows program file.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::updater {

// The file version of the program at `path` as its four numbers, "1.0.2.0"; an error when it
// carries none.
base::Result<std::string> FileVersion(const std::string& path);

}  // namespace halvorn::updater
