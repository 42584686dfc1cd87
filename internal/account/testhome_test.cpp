#include "paths/testhome_test.h"

namespace {

// The record, settings, sign-in state and log of this test program live in a private data
// folder.
[[maybe_unused]] const bool registered =
    halvorn::paths::testing::RegisterTestHome("halvorn-account");

}  // namespace
