#include <time.h>

#include <cstring>
#include <limits>
#include <string>

#include "base/localtime.h"
#include "shims/strftime.h"

namespace halvorn::shims {
namespace {

// Zone abbreviations are short; the C runtime's own names are at most this long.
constexpr size_t kZoneNameMax = 64;

}  // namespace

std::optional<ZonedTime> localTime(int64_t unix) {
  if (unix < std::numeric_limits<time_t>::min() || unix > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  // The C runtime reads TZ once; _tzset makes a changed zone take effect.
  _tzset();
  time_t tt = static_cast<time_t>(unix);
  tm b{};
  if (localtime_s(&b, &tt) != 0) return std::nullopt;
  ZonedTime z;
  z.unix = unix;
  z.year = static_cast<int64_t>(b.tm_year) + 1900;
  z.month = b.tm_mon + 1;
  z.day = b.tm_mday;
  z.hour = b.tm_hour;
  z.minute = b.tm_min;
  z.second = b.tm_sec;
  z.weekday = b.tm_wday;
  z.yearDay = b.tm_yday;
  z.offset = base::LocalOffset(tt);
  // The runtime's zone names (_get_tzname is missing from the system runtime mingw links).
  const char* zone = _tzname[b.tm_isdst > 0 ? 1 : 0];
  if (zone != nullptr) z.zone = std::string(zone, strnlen(zone, kZoneNameMax));
  return z;
}

}  // namespace halvorn::shims
