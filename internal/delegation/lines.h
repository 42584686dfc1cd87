// Cutting a byte stream into LF-ended lines, as the hub and the shim read their peers.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::delegation {

// The longest line the hub and the shim take, its LF not counted. Bytes with no LF would
// otherwise grow a reader without end; MCP messages that carry files inline run to a few
// megabytes, far below this.
inline constexpr size_t kMaxLine = size_t{64} << 20;

// Some bytes of a stream; 0 at its end.
using ReadFn = std::function<base::Result<size_t>(std::span<char> buf)>;
// One complete line, LF kept; false stops reading.
using LineFn = std::function<bool(std::string_view line)>;
// One piece of a line longer than the cap, in order and never gathered, its LF left out; `last`
// on the final piece (empty when nothing was left for it). False stops reading.
using OverlongFn = std::function<bool(std::string_view piece, bool last)>;

struct LinesEnd {
  std::string rest;       // what followed the last LF when the stream ended
  bool overlong = false;  // reading stopped at a line longer than the cap
};

// Calls `line` with each complete line `read` yields until `read` ends or fails or a callback
// stops it. A line longer than `cap` stops reading, unless `overlong` is given: then its bytes
// go there and reading goes on after its LF (a last line with no LF ends there too). Memory
// stays within `cap` and a read's worth, whatever the peer sends.
LinesEnd readLines(const ReadFn& read, const LineFn& line, const OverlongFn& overlong = nullptr,
                   size_t cap = kMaxLine);

}  // namespace halvorn::delegation
