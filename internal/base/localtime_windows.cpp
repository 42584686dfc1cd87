#include <chrono>

#include "base/localtime.h"

namespace halvorn::base {

// The C runtime's gmtime_s refuses times before 1970, so the calendar comes from <chrono>.
std::tm UTCFields(std::time_t t) {
  using namespace std::chrono;
  const sys_seconds at{seconds(t)};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> clock{at - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(clock.hours().count());
  tm.tm_min = static_cast<int>(clock.minutes().count());
  tm.tm_sec = static_cast<int>(clock.seconds().count());
  tm.tm_wday = static_cast<int>(weekday(day).c_encoding());
  tm.tm_yday = static_cast<int>((day - sys_days{ymd.year() / January / 1}).count());
  return tm;
}

long LocalOffset(std::time_t t) {
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return 0;
  // The local fields read back as if they were UTC differ from `t` by the offset.
  return static_cast<long>(_mkgmtime(&local) - t);
}

}  // namespace halvorn::base
