#include <re2/re2.h>

#include "agents/login.h"
#include "base/strings.h"

namespace halvorn::agents {
namespace {

const RE2& osc() {
  static const RE2 re("\x1b\\][^\x07\x1b]*(?:\x07|\x1b\\\\)");
  return re;
}
const RE2& csi() {
  static const RE2 re("\x1b\\[[0-9;?]*[ -/]*[@-~]");
  return re;
}
const RE2& charset() {
  static const RE2 re("\x1b[()][A-Z0-9]");
  return re;
}
const RE2& link() {
  static const RE2 re("(https://[^\\s\"'<>\x1b]+)");
  return re;
}
const RE2& anyLink() {
  static const RE2 re("https://\\S+");
  return re;
}
const RE2& deviceCode() {
  static const RE2 re("\\b([A-Z0-9]{4,5}-[A-Z0-9]{4,6})\\b");
  return re;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component decoding: "+" is a blank, "%XX" a byte; none on a broken escape.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of `key` in the link's query; "" when the link has none or cannot be read.
std::string queryValue(std::string_view url, std::string_view key) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  for (const std::string& pair : base::Split(query, "&")) {
    size_t eq = pair.find('=');
    auto k = unescape(std::string_view(pair).substr(0, eq));
    if (!k || *k != key) continue;
    if (eq == std::string::npos) return "";
    // A pair that cannot be decoded is skipped, as URL query parsers do.
    if (auto v = unescape(std::string_view(pair).substr(eq + 1))) return *v;
  }
  return "";
}

}  // namespace

std::string Plain(std::string_view captured) {
  std::string s(captured);
  for (const RE2* re : {&osc(), &csi(), &charset()}) RE2::GlobalReplace(&s, *re, "");
  std::erase(s, '\r');
  return s;
}

std::string Link(std::string_view plain) {
  re2::StringPiece rest(plain.data(), plain.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&rest, link(), &match)) {
    std::string_view l(match.data(), match.size());
    while (!l.empty() && std::string_view(".,;:)]").find(l.back()) != std::string_view::npos) {
      l.remove_suffix(1);
    }
    if (l.find("localhost") == std::string_view::npos &&
        l.find("127.0.0.1") == std::string_view::npos) {
      return std::string(l);
    }
  }
  return "";
}

std::string UserCode(std::string_view plain, std::string_view link) {
  if (!link.empty()) {
    if (std::string code = queryValue(link, "user_code"); !code.empty()) return code;
  }
  std::string text(plain);
  RE2::GlobalReplace(&text, anyLink(), "");
  std::string code;
  if (RE2::PartialMatch(text, deviceCode(), &code)) return code;
  return "";
}

std::string LastLine(std::string_view plain) {
  auto lines = base::Split(plain, "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view t = base::TrimSpace(*it);
    if (!t.empty() && t != "^D") return std::string(t);
  }
  return "";
}

}  // namespace halvorn::agents
