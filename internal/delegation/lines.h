// Cutting a byte stream into LF-ended lines, as the hub and the shim read their peers.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::delegation {

// Some bytes of a stream; 0 at its end.
using ReadFn = std::function<base::Result<size_t>(std::span<char> buf)>;

// Calls `line` with each complete line `read` yields, LF kept, until `read` ends or fails or
// `line` returns false. What followed the last LF at the end; empty when `line` stopped it.
std::string readLines(const ReadFn& read, const std::function<bool(std::string_view)>& line);

}  // namespace halvorn::delegation
