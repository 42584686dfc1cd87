#include <time.h>

#include <limits>

#include "shims/strftime.h"

namespace halvorn::shims {

std::optional<ZonedTime> localTime(int64_t unix) {
  if (unix < std::numeric_limits<time_t>::min() || unix > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  // localtime_r need not look at TZ again; tzset makes a changed zone take effect.
  tzset();
  time_t tt = static_cast<time_t>(unix);
  tm b{};
  if (!localtime_r(&tt, &b)) return std::nullopt;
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
  z.offset = b.tm_gmtoff;
  z.zone = b.tm_zone ? b.tm_zone : "";
  return z;
}

}  // namespace halvorn::shims
