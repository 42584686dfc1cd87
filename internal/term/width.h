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

// The characters below this (the basic and supplementary multilingual planes, emoji included)
// have their width in one table, for lookups on the hot path.
inline constexpr char32_t kWidthTableSize = 0x20000;
// RuneWidth of every character below kWidthTableSize.
const std::uint8_t* WidthTable();

}  // namespace halvorn::term
