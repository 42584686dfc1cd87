#include "winutil/shell/desktop_entry.h"

#include "base/strings.h"

namespace halvorn::winutil {
namespace {

std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not an escape: kept as written
        out += '\\';
        out += v[i];
    }
  }
  return out;
}

std::string escapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string, std::less<>> ReadDesktopEntry(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool inMain = false;
  for (const auto& raw : base::Split(text, "\n")) {
    std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    auto eq = line.find('=');
    if (!inMain || eq == std::string_view::npos) continue;
    std::string_view key = base::TrimSpace(line.substr(0, eq));
    if (key.empty()) continue;
    keys.emplace(std::string(key), unescapeValue(base::TrimSpace(line.substr(eq + 1))));
  }
  return keys;
}

std::string DesktopExecArg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escapeValue(quoted);
}

std::string DesktopEntryFile(std::string_view name, std::string_view exe, std::string_view execTail,
                             std::string_view extra) {
  std::string exec = DesktopExecArg(exe);
  if (!execTail.empty()) exec += " " + std::string(execTail);
  return "[Desktop Entry]\nType=Application\nName=" + escapeValue(name) + "\nExec=" + exec +
         "\nTerminal=false\n" + std::string(extra);
}

}  // namespace halvorn::winutil
