#include "hostexec/testdirs.h"

#include <stdlib.h>

namespace {

// The agents' bash location must come from discovery in these tests, never from the caller.
[[maybe_unused]] const bool registered = halvorn::paths::testing::RegisterTestHome(
    "halvorn-hostexec", [](const std::string&) { ::unsetenv("CLAUDE_CODE_GIT_BASH_PATH"); });

}  // namespace
