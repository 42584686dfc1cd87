// Unicode case folding for the case-insensitive Windows rules.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::vpath {

// Simple case folding: equal runes, or equal after lower- or upper-casing.
bool runeEqualFold(char32_t a, char32_t b);

// Every rune lower-cased; invalid bytes become U+FFFD. `sameLayout` is set when every rune
// kept its byte length, so byte offsets agree between `s` and the result.
std::string lowerUnicode(std::string_view s, bool* sameLayout = nullptr);

}  // namespace halvorn::vpath
