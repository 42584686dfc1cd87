// Versions as the feed writes them: compared, and matched against an installer's own.
#pragma once

#include <string_view>

#include "base/error.h"

namespace halvorn::updater {

// Below 0, 0 or above 0 as `a` is older than, the same as or newer than `b`: dotted numbers
// compared from the left, a missing or non-numeric part counting 0, one leading "v" and any "-"
// or "+" suffix ignored.
int CompareVersions(std::string_view a, std::string_view b);

// Whether an installer's file version (Windows' four numbers, "1.0.2.0") is the feed's version
// ("1.0.2" is the same); the error names both.
base::Status MatchFileVersion(std::string_view fileVersion, std::string_view feedVersion);

}  // namespace halvorn::updater
