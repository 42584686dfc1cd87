#include "sshserver/logtext.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace halvorn::sshserver {

std::string logText(std::string_view s, size_t maxBytes) {
  std::string out;
  size_t used = 0;
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    std::string_view bytes = s.substr(0, static_cast<size_t>(r.size));
    s.remove_prefix(static_cast<size_t>(r.size));
    bool invalid = r.value == base::kReplacementChar && bytes != "\xEF\xBF\xBD";
    size_t size = invalid ? 1 : bytes.size();
    if (used + size > maxBytes) break;
    used += size;
    if (r.value < 0x20 || r.value == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.value));
    } else if (r.value >= 0x80 && r.value <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
    } else if (invalid) {
      base::AppendRune(out, base::kReplacementChar);
    } else {
      out += bytes;
    }
  }
  return out;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    std::string_view bytes = s.substr(0, static_cast<size_t>(r.size));
    s.remove_prefix(static_cast<size_t>(r.size));
    switch (r.value) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (r.value < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
        } else if (r.value == base::kReplacementChar) {
          base::AppendRune(out, base::kReplacementChar);
        } else {
          out += bytes;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace halvorn::sshserver
