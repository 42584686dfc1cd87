// A private data folder and home under one temporary root, for test programs and fuzz targets
// alike (no test framework needed).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::paths::testing {

// Makes the root "/tmp/<prefix>-XXXXXX" and its empty "home", points TANDREL_HALVORN_DATA at
// "<root>/data" and HOME at "<root>/home", runs `prepare` with the root, then makes the data
// folder. The root, or the error (nothing left behind). The caller removes the root.
base::Result<std::string> MakeTestRoot(
    std::string_view prefix, const std::function<void(const std::string& root)>& prepare = {});

}  // namespace halvorn::paths::testing
