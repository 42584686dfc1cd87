// Re-indenting JSON text without re-encoding it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

// `text` with two-space indentation, keeping key order, number text and string escapes byte
// for byte; null when `text` is not one JSON value. White space around the value is dropped.
std::optional<std::string> IndentJSON(std::string_view text);

}  // namespace halvorn
