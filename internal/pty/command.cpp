#include <algorithm>
#include <set>

#include "pty/pty.h"

namespace halvorn::pty {
namespace {

// Curses programs fail without TERM; the emulator speaks this one.
constexpr std::string_view kDefaultTerm = "TERM=xterm-256color";

std::string_view nameOf(std::string_view entry) {
  auto eq = entry.find('=', 1);
  return eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
}

}  // namespace

const base::Error ErrFileClosed = base::Error::Sentinel("file already closed");

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          word.append(n / 2, '\\');
          if (n % 2 == 1) word.push_back(line[i++]);  // an escaped quote
        } else {
          word.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
      } else {
        word.push_back(c);
      }
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::optional<std::string> EnvValue(const std::vector<std::string>& env, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& e : env) {
    if (nameOf(e) == name) value = e.substr(name.size() + 1);
  }
  return value;
}

std::vector<std::string> ProgramEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::set<std::string_view> later;
  bool term = false;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->empty() || it->find('\0') != std::string::npos) continue;
    auto name = nameOf(*it);
    if (!name.empty() && !later.insert(name).second) continue;
    term = term || name == "TERM";
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  if (!term) out.emplace_back(kDefaultTerm);
  return out;
}

}  // namespace halvorn::pty
