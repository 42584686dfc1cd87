#include "delegation/ordered.h"

#include "base/utf8.h"
#include "delegation/message.h"

namespace halvorn::delegation {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Quotes and backslashes escaped, control characters as \n-style or \u00XX escapes, U+2028 and
// U+2029 as \u escapes (they end lines in JavaScript), invalid UTF-8 as U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += '\\';
      switch (c) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '\n':
          out += 'n';
          break;
        case '\r':
          out += 'r';
          break;
        case '\t':
          out += 't';
          break;
        case '\b':
          out += 'b';
          break;
        case '\f':
          out += 'f';
          break;
        default:
          out += "u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    base::Rune r = base::DecodeRune(s.substr(i));
    if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (r.value == base::kReplacementChar && r.size == 1) {
      base::AppendRune(out, base::kReplacementChar);
    } else {
      out.append(s, i, static_cast<size_t>(r.size));
    }
    i += static_cast<size_t>(r.size);
  }
  out += '"';
}

bool append(std::string& out, const Value& v);

bool appendObject(std::string& out, const Ordered& o) {
  out += '{';
  for (size_t i = 0; i < o.size(); ++i) {
    if (i > 0) out += ',';
    appendString(out, o[i].K);
    out += ':';
    if (!append(out, o[i].V)) return false;
  }
  out += '}';
  return true;
}

bool append(std::string& out, const Value& v) {
  return std::visit(
      [&out](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendString(out, x);
        } else if constexpr (std::is_same_v<T, RawJSON>) {
          if (!ValidJSON(x.text)) return false;
          out += CompactJSON(x.text);
        } else if constexpr (std::is_same_v<T, Ordered>) {
          return appendObject(out, x);
        } else {
          out += '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ',';
            if (!append(out, x[i])) return false;
          }
          out += ']';
        }
        return true;
      },
      v.v);
}

}  // namespace

base::Result<std::string> marshalNoHTML(const Value& v) {
  std::string out;
  if (!append(out, v)) return base::Failf("json: raw value is not valid JSON");
  return out;
}

base::Result<std::string> encodeOrdered(const Ordered& o) { return marshalNoHTML(Value(o)); }

}  // namespace halvorn::delegation
