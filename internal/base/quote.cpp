#include "base/quote.h"

#include <utf8proc.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace halvorn::base {

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.value == kReplacementChar && r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (IsPrint(r.value)) {
      out.append(s.substr(0, r.size));
    } else {
      switch (r.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.value < 0x20 || r.value == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.value));
          } else if (r.value < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r.value));
          }
      }
    }
    s.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

}  // namespace halvorn::base
