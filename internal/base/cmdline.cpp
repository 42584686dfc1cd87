#include "base/cmdline.h"

#include <set>

#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::base {

std::string QuoteWindowsArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool escapes = false;
  bool blank = false;
  for (char c : arg) {
    escapes = escapes || c == '"' || c == '\\';
    blank = blank || c == ' ' || c == '\t';
  }
  if (!escapes && !blank) return std::string(arg);
  std::string out;
  out.reserve(arg.size() + 8);
  if (!escapes) {
    out += '"';
    out += arg;
    out += '"';
    return out;
  }
  if (blank) out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (blank) {
    // The closing quote must not be read as escaped by the backslashes before it.
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArg(a);
  }
  return line;
}

std::string_view WindowsEnvName(std::string_view entry) {
  size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
}

std::u16string WindowsEnvBlock(const std::vector<std::string>& env) {
  std::vector<bool> keep(env.size(), false);
  std::set<std::string> later;
  for (size_t i = env.size(); i-- > 0;) {
    const std::string& e = env[i];
    if (e.empty() || e.find('\0') != std::string::npos) continue;
    std::string_view name = WindowsEnvName(e);
    keep[i] = name.empty() || later.insert(ToUpperASCII(name)).second;
  }
  std::u16string block;
  for (size_t i = 0; i < env.size(); ++i) {
    if (!keep[i]) continue;
    block += ToUTF16(env[i]);
    block += u'\0';
  }
  if (block.empty()) block += u'\0';
  block += u'\0';
  return block;
}

}  // namespace halvorn::base
