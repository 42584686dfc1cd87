#include "base/timefmt.h"

#include <fmt/format.h>

#include <ctime>

#include "base/localtime.h"

namespace halvorn::base {
namespace {

std::tm utcFields(std::time_t secs) { return UTCFields(secs); }

bool parseDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string FormatUTC(SysTime t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::tm tm = utcFields(static_cast<std::time_t>(secs));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<SysTime> ParseUTC(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!parseDigits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !parseDigits(s, 5, 2, mo) ||
      s[7] != '-' || !parseDigits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !parseDigits(s, 11, 2, h) || s[13] != ':' || !parseDigits(s, 14, 2, mi) || s[16] != ':' ||
      !parseDigits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!parseDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !parseDigits(s, pos + 4, 2, om)) {
      return std::nullopt;
    }
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  long long secs = daysFromCivil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + sec - offset;
  // A date beyond the clock's range (about 1678 to 2262 in nanoseconds) is no time it can hold.
  constexpr long long kMaxSecs =
      std::chrono::duration_cast<std::chrono::seconds>(SysTime::duration::max()).count() - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) return std::nullopt;
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(secs) +
                                                               std::chrono::nanoseconds(nanos)));
}

std::string FormatRFC3339Nano(SysTime t, long offsetSeconds) {
  if (t == SysTime{}) return "0001-01-01T00:00:00Z";
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long long frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::tm tm = utcFields(static_cast<std::time_t>(secs + offsetSeconds));
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (offsetSeconds == 0) return out + "Z";
  long off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return out +
         fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
}

std::string FormatRFC3339Nano(SysTime t) {
  auto secs = std::chrono::system_clock::to_time_t(t);
  return FormatRFC3339Nano(t, LocalOffset(secs));
}

std::string FormatLogStampWithOffset(SysTime t, long offsetSeconds) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  long long secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int millis = static_cast<int>(ms - secs * 1000);
  std::tm tm = utcFields(static_cast<std::time_t>(secs + offsetSeconds));
  std::string zone = "Z";
  if (offsetSeconds != 0) {
    long a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    zone = fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, zone);
}

std::string FormatLogStamp(SysTime t) {
  auto secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  return FormatLogStampWithOffset(t, LocalOffset(secs));
}

}  // namespace halvorn::base
