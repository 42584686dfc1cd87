// Character widths on the screen: 0 (combines with the previous cell), 1 or 2 columns.
#pragma once

#include <cstdint>
#include <span>

namespace halvorn::term {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Code points of East Asian Width W or F (Unicode 15.1), ascending, non-overlapping.
std::span<const CodeRange> WideRanges();

int RuneWidth(char32_t r);
// RuneWidth of every character below U+10000, for lookups on the hot path.
const std::uint8_t* BmpWidths();

}  // namespace halvorn::term
