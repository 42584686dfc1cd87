// A test program's private data folder and home under one temporary root: made before its first
// test, removed after its last. A test program registers it once, from a file of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace halvorn::paths::testing {

// Registers the root "/tmp/<prefix>-XXXXXX" with TANDREL_HALVORN_DATA at "<root>/data" and HOME
// at "<root>/home"; `prepare` runs with the root once the variables are set, before the data
// folder is made. Returns true, for use as a static initialiser.
bool RegisterTestHome(std::string_view prefix,
                      std::function<void(const std::string& root)> prepare = {});

const std::string& DataDir();
const std::string& HomeDir();
// A fresh empty folder under the root.
std::string TempDir();

}  // namespace halvorn::paths::testing
