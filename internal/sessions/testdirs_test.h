// The engine tests' private data folder and home, made before the first test and removed
// after the last one.
#pragma once

#include <string>

namespace halvorn::sessions::testing {

// Removes the engine's files (records, host id, settings) for a test that starts afresh.
void ResetEngineFiles();
const std::string& HomeDir();
const std::string& DataDir();
// A fresh empty folder under the test root.
std::string TempDir();

}  // namespace halvorn::sessions::testing
