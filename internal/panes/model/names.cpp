#include "panes/model/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "paths/paths.h"

namespace halvorn::panes {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Splits a command line into its program and the rest.
std::pair<std::string_view, std::string_view> splitProgram(std::string_view line) {
  line = trimBlanks(line);
  if (!line.empty() && line.front() == '"') {
    line.remove_prefix(1);
    auto q = line.find('"');
    if (q == std::string_view::npos) return {line, {}};
    return {line.substr(0, q), line.substr(q + 1)};
  }
  auto sep = line.find_first_of(" \t");
  if (sep == std::string_view::npos) return {line, {}};
  return {line.substr(0, sep), line.substr(sep)};
}

}  // namespace

std::string exeBase(std::string_view path) {
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  if (path.empty()) return "";
  std::string name = paths::Base(path, paths::Style::kWindows);
  auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = upper(std::string_view(name).substr(dot));
    if (ext == ".EXE" || ext == ".COM" || ext == ".BAT" || ext == ".CMD") name.resize(dot);
  }
  if (!name.empty() && name.front() == '-') name.erase(0, 1);
  return name;
}

std::string firstWord(std::string_view line) { return std::string(splitProgram(line).first); }

std::string posixArgs(std::string_view line) {
  auto [program, rest] = splitProgram(line);
  std::string out = exeBase(program);
  rest = trimBlanks(rest);
  if (!rest.empty()) out.append(" ").append(rest);
  return out;
}

std::vector<std::string> windowEnv(const std::vector<std::string>& env,
                                   const std::vector<std::string>& setEnv, int64_t index,
                                   int64_t pane, const std::string& controlSocket,
                                   const std::string& ownExecutable) {
  // The pane host removes TMUX and sets the others itself; tmux's -e sets TMUX (tmux writes it
  // before the -e values) but never TMUX_PANE (written after them).
  static constexpr std::array<std::string_view, 4> kSetByHost = {
      "TMUX_PANE", "TANDREL_WINDOW", "TANDREL_CONTROL", "TANDREL_HALVORN"};
  auto hostSets = [](const std::string& name) {
    return std::find(kSetByHost.begin(), kSetByHost.end(), name) != kSetByHost.end();
  };
  // Each item's upper-cased name, or none for an item without "=".
  auto nameOf = [](const std::string& e) -> std::optional<std::string> {
    auto eq = e.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return upper(std::string_view(e).substr(0, eq));
  };
  // The last TANDREL_HALVORN asked for, an assignment after the environment's.
  std::optional<std::string> halvorn;
  for (const auto* list : {&env, &setEnv}) {
    for (const auto& e : *list)
      if (nameOf(e) == "TANDREL_HALVORN") halvorn = e.substr(e.find('=') + 1);
  }
  std::vector<std::pair<std::string, const std::string*>> assigned;
  for (const auto& e : setEnv) {
    auto name = nameOf(e);
    if (!name || hostSets(*name)) continue;
    std::erase_if(assigned, [&](const auto& a) { return a.first == *name; });
    assigned.emplace_back(std::move(*name), &e);
  }
  std::vector<std::string> out;
  for (const auto& e : env) {
    auto name = nameOf(e);
    if (!name || *name == "TMUX" || hostSets(*name)) continue;
    if (std::any_of(assigned.begin(), assigned.end(),
                    [&](const auto& a) { return a.first == *name; }))
      continue;
    out.push_back(e);
  }
  for (const auto& [name, e] : assigned) out.push_back(*e);
  out.push_back(fmt::format("TANDREL_WINDOW={}", index));
  out.push_back(fmt::format("TMUX_PANE=%{}", pane));
  out.push_back("TANDREL_CONTROL=" + controlSocket);
  out.push_back("TANDREL_HALVORN=" + (halvorn && !halvorn->empty() ? *halvorn : ownExecutable));
  return out;
}

}  // namespace halvorn::panes
