// UTF-8 decoding the way the peers' runtimes do it: a bad byte is one U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t value;  // kReplacementChar for an invalid or truncated sequence
  int size;        // bytes consumed (1 for an invalid byte, 0 only for empty input)
};

// Decodes the first character of `s` (shortest forms only, no surrogates, at most U+10FFFF).
Rune DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);
// Each invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// UTF-16 for the system calls that take it: each invalid byte becomes U+FFFD.
std::u16string ToUTF16(std::string_view s);
// Back to UTF-8: an unpaired surrogate becomes U+FFFD.
std::string FromUTF16(std::u16string_view s);
// White space as Unicode defines it: the ASCII blanks and controls, U+0085, U+00A0, the space
// separators and the line and paragraph separators.
bool IsSpace(char32_t r);
// A letter or number in any script (Unicode categories L and N).
bool IsLetterOrNumber(char32_t r);
// `s` without leading and trailing Unicode white space.
std::string_view TrimUnicodeSpace(std::string_view s);
// The number of characters, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
// The first `n` characters; when `s` has more, they are re-encoded (an invalid byte becomes
// U+FFFD), else `s` is returned as it is.
std::string FirstRunes(std::string_view s, size_t n);

}  // namespace halvorn::base
