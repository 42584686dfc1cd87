// What the local time breakdown shared by every platform needs from each platform's file.
#pragma once

#include <ctime>
#include <string>

namespace halvorn::shims {

// The C runtime's local breakdown of `t` under the TZ environment as it is now, with the offset
// east of UTC in seconds and the zone's abbreviation (left empty when the runtime has none);
// false when the runtime cannot represent `t`.
bool localBreakdown(std::time_t t, std::tm& b, long& offset, std::string& zone);

}  // namespace halvorn::shims
