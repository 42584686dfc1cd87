// The record of features the shim does not have, as agents ask for them.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::shims {

// Records the first use on this machine of a feature the shim does not have: an empty marker
// file in logs/shim-gaps and one log line when the marker is new. Never fails.
void logUnknown(std::string_view tool, std::string_view arg);
// The marker's file name for `tool` and `arg`.
std::string gapMarkerName(std::string_view tool, std::string_view arg);

}  // namespace halvorn::shims
