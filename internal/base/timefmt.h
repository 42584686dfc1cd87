// Time stamps: UTC whole seconds for documents, the local form for log lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::base {

using SysTime = std::chrono::system_clock::time_point;

// "2026-03-09T12:03:07Z" (UTC, whole seconds, sub-seconds truncated).
std::string FormatUTC(SysTime t);
// Parses RFC 3339 text (fractions and numeric offsets allowed); null when it does not parse.
std::optional<SysTime> ParseUTC(std::string_view text);

// "2026-03-09T14:03:07.123456789+02:00" in the local zone: up to nine fractional digits, trailing
// zeros dropped, "Z" when the offset is zero; the zero time point is "0001-01-01T00:00:00Z".
std::string FormatRFC3339Nano(SysTime t);
std::string FormatRFC3339Nano(SysTime t, long offsetSeconds);

// "2026-03-09T14:03:07.123+02:00" in the local zone; "Z" when the offset is zero.
std::string FormatLogStamp(SysTime t);
// The same with an explicit offset from UTC in seconds (for tests and fixed zones).
std::string FormatLogStampWithOffset(SysTime t, long offsetSeconds);

}  // namespace halvorn::base
