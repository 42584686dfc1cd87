// The hostexec tests' private data folder and home.
#pragma once

#include "paths/testhome_test.h"

namespace halvorn::hostexec::testing {

using paths::testing::DataDir;
using paths::testing::HomeDir;
using paths::testing::TempDir;

}  // namespace halvorn::hostexec::testing
