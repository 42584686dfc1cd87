#include "json_indent.h"

#include <nlohmann/json.hpp>

namespace halvorn {
namespace {

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

std::optional<std::string> IndentJSON(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 2);
  int depth = 0;
  bool inString = false, escaped = false, openPending = false;
  for (char c : text) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (openPending && c != '}' && c != ']') {
      newline(out, depth);
      openPending = false;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        ++depth;
        openPending = true;
        break;
      case '}':
      case ']':
        --depth;
        if (openPending) {
          openPending = false;  // an empty object or list stays on one line
        } else {
          newline(out, depth);
        }
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace halvorn
