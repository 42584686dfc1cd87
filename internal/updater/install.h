// Starting a downloaded installer, once it has been checked.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::updater {

// Starts the installer silently ("/S") and detached, without waiting for it.
base::Status StartInstaller(const std::string& path);

}  // namespace halvorn::updater
