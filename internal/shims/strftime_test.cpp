#include "shims/strftime.h"

#include <gtest/gtest.h>

#include "shims/envguard_test.h"

namespace halvorn::shims {
namespace {

ZonedTime at(int64_t unix) {
  auto t = localTime(unix);
  EXPECT_TRUE(t.has_value());
  return t.value_or(ZonedTime{});
}

struct ConvCase {
  std::string format, want;
};

// Sunday 2025-12-07 09:05:03 UTC.
constexpr int64_t kSunday = 1765098303;

TEST(Strftime, EveryConversionInUTC) {
  ZoneGuard z("UTC");
  ZonedTime t = at(kSunday);
  const ConvCase cases[] = {
      {"%a %A", "Sun Sunday"},
      {"%b %h %B", "Dec Dec December"},
      {"%c", "Sun Dec  7 09:05:03 2025"},
      {"%d %e|%D", "07  7|12/07/25"},
      {"%F", "2025-12-07"},
      {"%H %I %k %l %p", "09 09  9  9 AM"},
      {"%j", "341"},
      {"%m %M %S", "12 05 03"},
      {"a%nb%tc", "a\nb\tc"},
      {"%R|%T", "09:05|09:05:03"},
      {"%s", "1765098303"},
      {"%u %w", "7 0"},
      {"%y %Y", "25 2025"},
      {"%z %Z", "+0000 UTC"},
      {"%%H", "%H"},
      {"100%", "100%"},
      {"%Q%Y", "%Q2025"},
      {"no conversions", "no conversions"},
      {"%", "%"},
  };
  for (const auto& c : cases) EXPECT_EQ(strftime(c.format, t), c.want) << c.format;
}

TEST(Strftime, HoursAroundMidnightAndNoon) {
  ZoneGuard z("UTC");
  // 2026-02-01 00:30 UTC, then 09:00 and 13:00 the same day.
  constexpr int64_t kHalfPastMidnight = 1769905800;
  EXPECT_EQ(strftime("%I|%l|%k|%p|%j", at(kHalfPastMidnight)), "12|12| 0|AM|032");
  EXPECT_EQ(strftime("%l|%p", at(kHalfPastMidnight + 30600)), " 9|AM");
  EXPECT_EQ(strftime("%I|%l|%p", at(kHalfPastMidnight + 45000)), "01| 1|PM");
}

TEST(Strftime, ZoneWithSummerTime) {
  ZoneGuard z("Europe/Berlin");
  // 2025-07-01 12:00 UTC is summer time, 2025-01-15 12:00 UTC winter time.
  ZonedTime summer = at(1751371200), winter = at(1736942400);
  EXPECT_EQ(strftime("%H:%M %z %Z", summer), "14:00 +0200 CEST");
  EXPECT_EQ(strftime("%H:%M %z %Z", winter), "13:00 +0100 CET");
  EXPECT_EQ(strftime("%s", summer), "1751371200");  // %s stays UTC
}

TEST(Strftime, ZoneWithoutAbbreviationShowsOffset) {
  ZoneGuard z("<-0530>5:30");
  EXPECT_EQ(strftime("%z", at(kSunday)), "-0530");
  ZonedTime t = at(kSunday);
  t.zone.clear();
  EXPECT_EQ(strftime("%Z", t), "-0530");
}

}  // namespace
}  // namespace halvorn::shims
