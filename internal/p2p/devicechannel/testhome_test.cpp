#include "paths/testhome_test.h"

namespace {

// The log this test program writes goes to a private data folder.
[[maybe_unused]] const bool registered =
    halvorn::paths::testing::RegisterTestHome("halvorn-channel");

}  // namespace
