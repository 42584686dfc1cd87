#include <cctype>

#include "base/strings.h"
#include "paths/paths.h"
#include "vpath/vpath.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

constexpr char kUnitSeparator = '\x1f';

std::string field(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == kUnitSeparator) c = ' ';
  }
  return out;
}

}  // namespace

std::string WorktreesFolder(std::string_view root) {
  return std::string(vpath::kVirtualHome) + "/.tandrel/worktrees/" +
         paths::Base(root, paths::Style::kPosix);
}

std::vector<std::string> IncludeLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& line : base::Split(text, "\n")) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    out.push_back(std::move(line));
  }
  return out;
}

bool ConfinedInclude(std::string_view line) {
  // Either separator counts, and a drive letter makes a path absolute, whatever the platform:
  // the file travels with the repository.
  if (line.starts_with('/') || line.starts_with('\\')) return false;
  if (line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':') {
    return false;
  }
  std::string unified(line);
  for (char& c : unified) {
    if (c == '\\') c = '/';
  }
  for (const std::string& part : base::Split(unified, "/")) {
    if (part == "..") return false;
  }
  return true;
}

std::string RegistryLine(std::string_view branch, std::string_view base, std::string_view name,
                         std::string_view agent) {
  std::string sep(1, kUnitSeparator);
  return field(branch) + sep + field(base) + sep + field(name) + sep + field(agent) + "\n";
}

std::string RegistryWithout(std::string_view registry, std::string_view branch) {
  std::string kept;
  for (const std::string& line : base::Split(registry, "\n")) {
    std::string first = line.substr(0, line.find(kUnitSeparator));
    if (first.empty() || first == branch) continue;
    kept += line + "\n";
  }
  return kept;
}

}  // namespace halvorn::worktrees
