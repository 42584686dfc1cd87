// Platform services behind paths (one implementation file per platform).
#pragma once

#include <string>

namespace halvorn::paths {

// The home folder the operating system reports for the current user ("" when unknown).
std::string systemHome();

}  // namespace halvorn::paths
