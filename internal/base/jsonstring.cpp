#include "base/jsonstring.h"

#include <array>

#include "base/json.h"
#include "base/utf8.h"

namespace halvorn::base {

namespace {

// The escape of a byte of valid UTF-8 text as the writer gives it; empty for a byte copied as
// it is. U+2028 and U+2029 are handled by the caller, being three bytes long.
std::string_view escapeOf(char c, char (&hex)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      break;
  }
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20) return {};
  constexpr char digits[] = "0123456789abcdef";
  hex[0] = '\\';
  hex[1] = 'u';
  hex[2] = '0';
  hex[3] = '0';
  hex[4] = digits[u >> 4];
  hex[5] = digits[u & 0xf];
  return {hex, 6};
}

// Bytes that are copied as they are whatever follows them: one look-up each, where a capture's
// hundreds of KiB of text would otherwise take the switch above byte by byte.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[static_cast<size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&', '\xe2'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  // Invalid UTF-8 takes the writer's replacement rules, which this does not repeat.
  if (!ValidUTF8(text)) {
    out += WriteJSON(Json(std::string(text)));
    return;
  }
  out.reserve(out.size() + text.size() + text.size() / 8 + 2);
  out += '"';
  char hex[7];
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kPlain[static_cast<unsigned char>(text[i])]) continue;
    std::string_view esc;
    size_t width = 1;
    if (text[i] == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      esc = text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      width = 3;
    } else {
      esc = escapeOf(text[i], hex);
    }
    if (esc.empty()) continue;
    out.append(text, copied, i - copied);
    out += esc;
    i += width - 1;
    copied = i + 1;
  }
  out.append(text, copied);
  out += '"';
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `s`; none unless all four are there.
std::optional<char32_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  char32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    int d = hexValue(s[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

}  // namespace

std::optional<std::string> ParseJSONString(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string_view body = literal.substr(1, literal.size() - 2);
  if (!ValidUTF8(body)) return std::nullopt;
  std::string out;
  out.reserve(body.size());
  size_t copied = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') continue;
    out.append(body, copied, i - copied);
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto cp = hex4(body.substr(i + 1));
        if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return std::nullopt;
        i += 4;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          std::string_view rest = body.substr(i + 1);
          auto low = rest.starts_with("\\u") ? hex4(rest.substr(2)) : std::nullopt;
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
        AppendRune(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
    copied = i + 1;
  }
  out.append(body, copied);
  return out;
}

}  // namespace halvorn::base
