#include "settings/rawjson.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace halvorn::settings {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// End of the string token starting at the quote at `i`.
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End of the value starting at `i` in text already known to be valid JSON.
size_t valueEnd(std::string_view s, size_t i) {
  int depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = stringEnd(s, i);
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || isSpace(c))) {
      return i;
    }
    ++i;
  }
  return i;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ScanObject(std::string_view text) {
  if (!nlohmann::json::accept(text.begin(), text.end())) return std::nullopt;
  std::map<std::string, std::string> members;
  size_t i = skipSpace(text, 0);
  if (text.substr(i, 4) == "null") return members;
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skipSpace(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    size_t keyEnd = stringEnd(text, i);
    std::string key = nlohmann::json::parse(text.substr(i, keyEnd - i)).get<std::string>();
    i = skipSpace(text, keyEnd) + 1;  // the colon
    i = skipSpace(text, i);
    size_t end = valueEnd(text, i);
    members[std::move(key)] = std::string(text.substr(i, end - i));
    i = skipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return members;
}

std::string WriteObject(const std::map<std::string, std::string>& members) {
  if (members.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    out += base::WriteJSON(base::Json(key));
    out += ": ";
    base::AppendIndentedJSON(out, value, 1);
  }
  out += "\n}";
  return out;
}

}  // namespace halvorn::settings
