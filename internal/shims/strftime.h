// Time conversions written out in English and in the time's own zone, whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace halvorn::shims {

// A point in time broken down in a zone.
struct ZonedTime {
  int64_t unix = 0;  // seconds since 1970-01-01 00:00 UTC
  int64_t year = 1970;
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int hour = 0;      // 0..23
  int minute = 0;    // 0..59
  int second = 0;    // 0..60
  int weekday = 4;   // 0..6, Sunday 0
  int yearDay = 0;   // 0..365
  long offset = 0;   // seconds east of UTC
  std::string zone;  // abbreviation; may be empty
};

// The local breakdown of `unix` (the TZ environment as it is now); null when the system cannot
// represent it.
std::optional<ZonedTime> localTime(int64_t unix);
std::optional<ZonedTime> localTime(base::SysTime t);

// Replaces the 31 "%" conversions; an unknown one and a trailing "%" are kept.
std::string strftime(std::string_view format, const ZonedTime& t);

// Whole seconds since 1970 (rounded down), 0 for the zero time point.
int64_t unixSeconds(base::SysTime t);

}  // namespace halvorn::shims
