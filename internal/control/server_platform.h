// What the control server asks of the platform. Private to this package.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorn::control {

// True for an accept failure that passes (out of descriptors, buffers or memory): the accept
// loop pauses and goes on instead of ending.
bool temporaryAcceptFailure(const base::Error& e);

enum class PathEntry { none, socket, other };

// What is at `path`, a link itself rather than its target.
PathEntry entryAt(const std::string& path);
// Removes the entry at `path` (a link itself), ignoring failure.
void removeEntry(const std::string& path);

}  // namespace halvorn::control
