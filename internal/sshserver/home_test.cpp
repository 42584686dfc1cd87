#include "paths/testhome_test.h"

namespace {
[[maybe_unused]] const bool registered =
    halvorn::paths::testing::RegisterTestHome("halvorn-sshserver");
}
