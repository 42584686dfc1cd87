#include "shims/tmux/escape.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace halvorn::shims {
namespace {

bool printableASCII(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

// The letter of a C escape for the bytes that have one, else 0.
char letterEscape(unsigned char b) {
  switch (b) {
    case 0x07:
      return 'a';
    case 0x08:
      return 'b';
    case 0x0B:
      return 'v';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    default:
      return 0;
  }
}

// Characters a terminal shows two columns wide.
constexpr std::array<std::pair<char32_t, char32_t>, 9> kWideRanges{{
    {0x1100, 0x115F},
    {0x2E80, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1FAFF},
    {0x20000, 0x3FFFD},
}};

bool wide(char32_t r) {
  for (auto [lo, hi] : kWideRanges) {
    if (r >= lo && r <= hi) return true;
  }
  return false;
}

}  // namespace

std::string octal(unsigned char b) {
  std::string out = "\\";
  out += static_cast<char>('0' + (b >> 6));
  out += static_cast<char>('0' + ((b >> 3) & 7));
  out += static_cast<char>('0' + (b & 7));
  return out;
}

DecodedRune decodeRune(std::string_view s) {
  base::Rune r = base::DecodeRune(s);
  if (r.size == 0 || (r.value == base::kReplacementChar && r.size <= 1)) return {};
  return {r.value, r.size};
}

std::string visEscape(std::string_view s) {
  bool plain = true;
  for (unsigned char b : s) {
    if (b != '\t' && b != '\n' && !printableASCII(b)) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      DecodedRune r = decodeRune(s.substr(i));
      if (r.size > 0) {
        out.append(s.substr(i, static_cast<size_t>(r.size)));
        i += static_cast<size_t>(r.size);
      } else {
        out += octal(b);
        ++i;
      }
      continue;
    }
    ++i;
    if (b == 0) {
      bool digitNext = i < s.size() && s[i] >= '0' && s[i] <= '7';
      out += digitNext ? "\\000" : "\\0";
    } else if (char letter = letterEscape(b)) {
      out += '\\';
      out += letter;
    } else if (b == '\t' || b == '\n' || printableASCII(b)) {
      out += static_cast<char>(b);
    } else {
      out += octal(b);
    }
  }
  return out;
}

std::string sanitizeASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(r.size));
    if (r.value >= 0x20 && r.value <= 0x7E) {
      out += static_cast<char>(r.value);
    } else {
      out += wide(r.value) ? "__" : "_";
    }
  }
  return out;
}

std::string argsEscape(std::string_view s) {
  if (s.empty()) return "''";
  enum { none, doubleQuotes, singleQuotes } style = none;
  if (s.find_first_of(" #';${}%") != std::string_view::npos) {
    style = doubleQuotes;
  } else if (s.find_first_of(" \"") != std::string_view::npos) {
    style = singleQuotes;
  }
  if (s.size() == 1 && s[0] != ' ' && (style != none || s[0] == '~')) {
    return std::string("\\") + s[0];
  }
  std::string e;
  e.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      DecodedRune r = decodeRune(s.substr(i));
      if (r.size > 0) {
        e.append(s.substr(i, static_cast<size_t>(r.size)));
        i += static_cast<size_t>(r.size);
      } else {
        e += octal(b);
        ++i;
      }
      continue;
    }
    ++i;
    switch (b) {
      case '\\':
        e += "\\\\";
        continue;
      case '\n':
        e += "\\n";
        continue;
      case '\t':
        e += "\\t";
        continue;
      default:
        break;
    }
    if (style == doubleQuotes && b == '"') {
      e += "\\\"";
    } else if (style == doubleQuotes && b == '$') {
      e += "\\\\$";
    } else if (char letter = letterEscape(b)) {
      e += '\\';
      e += letter;
    } else if (printableASCII(b)) {
      e += static_cast<char>(b);
    } else {
      e += octal(b);
    }
  }
  bool tilde = !e.empty() && e[0] == '~';
  switch (style) {
    case doubleQuotes:
      return (tilde ? "\"\\" : "\"") + e + "\"";
    case singleQuotes:
      return "'" + e + "'";
    case none:
      break;
  }
  return tilde ? "\\" + e : e;
}

std::string captureOctal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char b : s) {
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n' || printableASCII(b)) {
      out += static_cast<char>(b);
    } else {
      out += octal(b);
    }
  }
  return out;
}

}  // namespace halvorn::shims
