// What the shell code shared by every platform needs from each platform's file.
#pragma once

#include "hostexec/hostexec.h"
#include "hostexec/rules.h"

namespace halvorn::hostexec {

// Adds the platform's own places and file checks to a Git Bash search, reading `env`.
void addPlatformFacts(DiscoveryFacts& f, const EnvList& env);

}  // namespace halvorn::hostexec
