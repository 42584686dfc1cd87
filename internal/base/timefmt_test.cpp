#include "base/timefmt.h"

#include <gtest/gtest.h>

namespace halvorn::base {
namespace {

using namespace std::chrono;

SysTime at(int y, int mo, int d, int h, int mi, int s, int us) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

TEST(FormatLogStamp, OffsetsAndTruncatedMilliseconds) {
  struct Case {
    SysTime utc;
    long offset;
    const char* want;
  };
  const Case cases[] = {
      {at(2026, 3, 9, 12, 3, 7, 123456), 7200, "2026-03-09T14:03:07.123+02:00"},
      {at(2026, 3, 9, 14, 3, 7, 123999), 0, "2026-03-09T14:03:07.123Z"},
      {at(2026, 1, 1, 0, 30, 0, 0), -5 * 3600 - 1800, "2025-12-31T19:00:00.000-05:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogStampWithOffset(c.utc, c.offset), c.want);
}

TEST(FormatRFC3339Nano, NineDigitsAtMostTrailingZerosDroppedLocalOffset) {
  auto fromUnix = [](long long secs, long long nanos) {
    return SysTime(duration_cast<SysTime::duration>(seconds(secs) + nanoseconds(nanos)));
  };
  struct Case {
    SysTime t;
    long offset;
    const char* want;
  };
  const Case cases[] = {
      {fromUnix(1773057787, 0), 0, "2026-03-09T12:03:07Z"},
      {fromUnix(1773057787, 120000000), 0, "2026-03-09T12:03:07.12Z"},
      {fromUnix(1773057787, 123456789), 7200, "2026-03-09T14:03:07.123456789+02:00"},
      {fromUnix(1773057787, 500), -5 * 3600 - 1800, "2026-03-09T06:33:07.0000005-05:30"},
      {fromUnix(-1, 250000000), 0, "1969-12-31T23:59:59.25Z"},
      {SysTime{}, 3600, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339Nano(c.t, c.offset), c.want);
  SysTime t = fromUnix(1773057787, 123456789);
  EXPECT_EQ(ParseUTC(FormatRFC3339Nano(t)), t) << "the local form reads back as the same instant";
}

TEST(UTC, FormatWholeSecondsAndParseBack) {
  SysTime t = at(2026, 12, 15, 7, 32, 27, 999999);
  EXPECT_EQ(FormatUTC(t), "2026-12-15T07:32:27Z");
  EXPECT_EQ(ParseUTC("2026-12-15T07:32:27Z"), floor<seconds>(t));
  EXPECT_EQ(ParseUTC("2026-12-15T09:32:27+02:00"), floor<seconds>(t));
  EXPECT_EQ(ParseUTC("2026-12-15T07:32:27.5Z"), floor<seconds>(t) + milliseconds(500));
  // Past 2038, where a 32-bit count of seconds would wrap.
  EXPECT_EQ(ParseUTC("2200-01-01T00:00:00Z"), SysTime(seconds(7258118400)));
  for (const char* bad :
       {"", "2026-12-15", "2026-13-15T07:32:27Z", "2026-12-15T07:32:27", "2026-12-15T07:32:27Zx",
        "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseUTC(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvorn::base
