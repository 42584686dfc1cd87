// Escaping of texts the tmux emulation prints: window names, titles, option values and
// captured screens made safe and unambiguous on an agent's terminal or in its pipes.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::shims {

// A backslash and three octal digits ("\033").
std::string octal(unsigned char b);

struct DecodedRune {
  char32_t r = 0;
  int size = 0;  // 0 for an empty text or an invalid sequence
};
// The first UTF-8 character of `s`; a genuine three-byte U+FFFD is valid.
DecodedRune decodeRune(std::string_view s);

// Control bytes and invalid UTF-8 made visible; tab, line feed and printable ASCII unchanged.
std::string visEscape(std::string_view s);
// Printable ASCII only: "_" per other character, "__" per wide one.
std::string sanitizeASCII(std::string_view s);
// An option value quoted and escaped as a tmux argument.
std::string argsEscape(std::string_view s);
// Every byte other than line feed and printable ASCII in octal, backslashes doubled.
std::string captureOctal(std::string_view s);

}  // namespace halvorn::shims
