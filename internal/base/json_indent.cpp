#include "base/json.h"

namespace halvorn::base {
namespace {

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

void AppendIndentedJSON(std::string& out, std::string_view value, int depth) {
  bool inString = false, escaped = false;
  bool openPending = false;  // a { or [ was written; its newline waits for the next token
  for (char c : value) {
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
}

}  // namespace halvorn::base
