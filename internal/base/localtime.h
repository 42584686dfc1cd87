// The system's calendar conversions, which differ by platform.
#pragma once

#include <ctime>

namespace halvorn::base {

// The UTC calendar fields of `t`.
std::tm UTCFields(std::time_t t);
// The local zone's offset from UTC at `t`, in seconds (east positive).
long LocalOffset(std::time_t t);

}  // namespace halvorn::base
