#include <fmt/format.h>

#include <array>
#include <chrono>

#include "shims/ps/ps.h"
#include "shims/strftime.h"

namespace halvorn::shims {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// A start this recent shows its time of day; an older one its month and day.
constexpr int64_t kRecentSeconds = 24 * 60 * 60;

bool unknown(base::SysTime t) { return t == base::SysTime{}; }

}  // namespace

std::string psElapsed(base::SysTime start, base::SysTime now) {
  if (unknown(start)) return "00:00";
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
  if (s < 0) s = 0;
  int64_t days = s / 86400, hours = s / 3600 % 24, mins = s / 60 % 60, secs = s % 60;
  if (days > 0) return fmt::format("{}-{:02}:{:02}:{:02}", days, hours, mins, secs);
  if (hours > 0) return fmt::format("{:02}:{:02}:{:02}", hours, mins, secs);
  return fmt::format("{:02}:{:02}", mins, secs);
}

std::string psShortStart(base::SysTime start, base::SysTime now) {
  if (unknown(start)) return "00:00";
  auto z = localTime(start);
  if (!z) return "00:00";
  int64_t ago = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
  if (ago <= kRecentSeconds) return fmt::format("{:02}:{:02}", z->hour, z->minute);
  return fmt::format("{}{:02}", kMonths[static_cast<size_t>(z->month - 1)], z->day);
}

std::string psFullStart(base::SysTime start) {
  auto z = unknown(start) ? std::nullopt : localTime(start);
  if (!z) return "-";
  return fmt::format(
      "{} {} {:>2} {:02}:{:02}:{:02} {:04}", kWeekdays[static_cast<size_t>(z->weekday)],
      kMonths[static_cast<size_t>(z->month - 1)], z->day, z->hour, z->minute, z->second, z->year);
}

std::string psStartOfDay(base::SysTime start) {
  auto z = unknown(start) ? std::nullopt : localTime(start);
  if (!z) return "-";
  return fmt::format("{:02}:{:02}:{:02}", z->hour, z->minute, z->second);
}

}  // namespace halvorn::shims
