// The engine tests' private data folder and home.
#pragma once

#include "paths/testhome_test.h"

namespace halvorn::sessions::testing {

using paths::testing::DataDir;
using paths::testing::HomeDir;
using paths::testing::TempDir;

// Removes the engine's files (records, host id, settings) for a test that starts afresh.
void ResetEngineFiles();

}  // namespace halvorn::sessions::testing
