#include "base/utf8.h"

#include <utf8proc.h>

namespace halvorn::base {
namespace {

// The length of the ASCII run `s` starts with: the bulk of most text, which needs no decoding.
size_t asciiRun(std::string_view s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin;
  while (p < end && *p < 0x80) ++p;
  return static_cast<size_t>(p - begin);
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t min;
  char32_t r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, min = 0x80, r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, min = 0x800, r = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, min = 0x10000, r = b0 & 0x07;
  } else {
    return {kReplacementChar, 1};
  }
  if (s.size() < static_cast<size_t>(need) + 1) return {kReplacementChar, 1};
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kReplacementChar, 1};
  return {r, need + 1};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    s.remove_prefix(asciiRun(s));
    if (s.empty()) break;
    Rune r = DecodeRune(s);
    if (r.value == kReplacementChar && r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      return false;
    }
    s.remove_prefix(r.size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t ascii = asciiRun(s);
    out.append(s.data(), ascii);
    s.remove_prefix(ascii);
    if (s.empty()) break;
    Rune r = DecodeRune(s);
    if (r.value == kReplacementChar && r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      AppendRune(out, kReplacementChar);
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    s.remove_prefix(r.size);
    if (r.value < 0x10000) {
      out += static_cast<char16_t>(r.value);
    } else {
      char32_t v = r.value - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementChar;
    }
    AppendRune(out, c);
  }
  return out;
}

bool IsLetterOrNumber(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return r > 0xFF && r <= 0x10FFFF &&
             utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ZS;
  }
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!IsSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    Rune r = DecodeRune(s.substr(pos));
    pos += r.size;
    if (!IsSpace(r.value)) end = pos;
  }
  return s.substr(0, end);
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

std::string FirstRunes(std::string_view s, size_t n) {
  if (RuneCount(s) <= n) return std::string(s);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    Rune r = DecodeRune(s);
    AppendRune(out, r.value);
    s.remove_prefix(r.size);
  }
  return out;
}

}  // namespace halvorn::base
