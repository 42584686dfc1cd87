// The shared log: every process appends whole entries to logs/tandrel-halvorn.log in the data
// folder and, unless quiet, copies them to its standard error.
//
// Printf takes a fmt-style format checked at compile time, not a printf one:
//   logx::Printf("serve: listen {}: {}", path, err);
// An entry is the local time stamp, a blank, the message and a line feed. Printf never fails.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/timefmt.h"

namespace halvorn::logx {

// Writes one already formatted message as an entry.
void Print(std::string_view message) noexcept;

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) noexcept {
  std::string message;
  try {
    message = fmt::format(format, std::forward<Args>(args)...);
  } catch (...) {
    fmt::string_view text = format;
    message.assign(text.data(), text.size());
  }
  Print(message);
}

// From now on this process writes entries to the file only.
void Quiet() noexcept;

// "2026-03-09T14:03:07.123+02:00 message\n" in the local zone (milliseconds truncated).
std::string FormatEntry(base::SysTime t, std::string_view message);

}  // namespace halvorn::logx
