#include "shims/strftime.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

namespace halvorn::shims {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

std::string_view weekday(const ZonedTime& t) {
  return kWeekdays[static_cast<size_t>(t.weekday % 7)];
}
std::string_view month(const ZonedTime& t) {
  return kMonths[static_cast<size_t>((t.month + 11) % 12)];
}

int hour12(const ZonedTime& t) { return t.hour % 12 == 0 ? 12 : t.hour % 12; }

std::string offsetText(long offset) {
  char sign = offset < 0 ? '-' : '+';
  long a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}{:02}", sign, a / 3600, a / 60 % 60);
}

// The conversion of `c`, or false when `c` has none.
bool convert(char c, const ZonedTime& t, std::string& out) {
  switch (c) {
    case '%':
      out += '%';
      break;
    case 'a':
      out += weekday(t).substr(0, 3);
      break;
    case 'A':
      out += weekday(t);
      break;
    case 'b':
    case 'h':
      out += month(t).substr(0, 3);
      break;
    case 'B':
      out += month(t);
      break;
    case 'c':
      fmt::format_to(std::back_inserter(out), "{} {} {:2} {:02}:{:02}:{:02} {:04}",
                     weekday(t).substr(0, 3), month(t).substr(0, 3), t.day, t.hour, t.minute,
                     t.second, t.year);
      break;
    case 'd':
      fmt::format_to(std::back_inserter(out), "{:02}", t.day);
      break;
    case 'D':
      fmt::format_to(std::back_inserter(out), "{:02}/{:02}/{:02}", t.month, t.day,
                     (t.year % 100 + 100) % 100);
      break;
    case 'e':
      fmt::format_to(std::back_inserter(out), "{:2}", t.day);
      break;
    case 'F':
      fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", t.year, t.month, t.day);
      break;
    case 'H':
      fmt::format_to(std::back_inserter(out), "{:02}", t.hour);
      break;
    case 'I':
      fmt::format_to(std::back_inserter(out), "{:02}", hour12(t));
      break;
    case 'j':
      fmt::format_to(std::back_inserter(out), "{:03}", t.yearDay + 1);
      break;
    case 'k':
      fmt::format_to(std::back_inserter(out), "{:2}", t.hour);
      break;
    case 'l':
      fmt::format_to(std::back_inserter(out), "{:2}", hour12(t));
      break;
    case 'm':
      fmt::format_to(std::back_inserter(out), "{:02}", t.month);
      break;
    case 'M':
      fmt::format_to(std::back_inserter(out), "{:02}", t.minute);
      break;
    case 'n':
      out += '\n';
      break;
    case 'p':
      out += t.hour < 12 ? "AM" : "PM";
      break;
    case 'R':
      fmt::format_to(std::back_inserter(out), "{:02}:{:02}", t.hour, t.minute);
      break;
    case 's':
      out += std::to_string(t.unix);
      break;
    case 'S':
      fmt::format_to(std::back_inserter(out), "{:02}", t.second);
      break;
    case 't':
      out += '\t';
      break;
    case 'T':
      fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
      break;
    case 'u':
      out += std::to_string(t.weekday == 0 ? 7 : t.weekday);
      break;
    case 'w':
      out += std::to_string(t.weekday);
      break;
    case 'y':
      fmt::format_to(std::back_inserter(out), "{:02}", (t.year % 100 + 100) % 100);
      break;
    case 'Y':
      fmt::format_to(std::back_inserter(out), "{:04}", t.year);
      break;
    case 'z':
      out += offsetText(t.offset);
      break;
    case 'Z':
      out += t.zone.empty() ? offsetText(t.offset) : t.zone;
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace

std::string strftime(std::string_view format, const ZonedTime& t) {
  if (format.find('%') == std::string_view::npos) return std::string(format);
  std::string out;
  out.reserve(format.size() + 16);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    char c = format[i + 1];
    if (!convert(c, t, out)) {
      out += '%';
      out += c;
    }
    ++i;
  }
  return out;
}

int64_t unixSeconds(base::SysTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::optional<ZonedTime> localTime(base::SysTime t) { return localTime(unixSeconds(t)); }

}  // namespace halvorn::shims
