#include <ctime>
#include <limits>

#include "shims/localtime_platform.h"
#include "shims/strftime.h"

namespace halvorn::shims {

std::optional<ZonedTime> localTime(int64_t unix) {
  if (unix < std::numeric_limits<std::time_t>::min() ||
      unix > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  std::tm b{};
  ZonedTime z;
  if (!localBreakdown(static_cast<std::time_t>(unix), b, z.offset, z.zone)) return std::nullopt;
  z.unix = unix;
  z.year = static_cast<int64_t>(b.tm_year) + 1900;
  z.month = b.tm_mon + 1;
  z.day = b.tm_mday;
  z.hour = b.tm_hour;
  z.minute = b.tm_min;
  z.second = b.tm_sec;
  z.weekday = b.tm_wday;
  z.yearDay = b.tm_yday;
  return z;
}

}  // namespace halvorn::shims
