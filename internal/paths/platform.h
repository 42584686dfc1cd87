// Platform services behind paths (one implementation file per platform).
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::paths {

// The home folder the operating system reports for the current user ("" when unknown).
std::string systemHome();

// Refuses a data folder that exists and is not a real folder of ours; a missing one is fine.
base::Status checkDataDir(const std::string& dir);

}  // namespace halvorn::paths
