#include "base/strings.h"
#include "hostexec/rules.h"
#include "paths/paths.h"

namespace halvorn::hostexec {
namespace {

// Git for Windows' folders are Windows paths on every platform.
std::string winDir(std::string_view p) { return paths::Dir(p, paths::Style::kWindows); }
std::string winBase(std::string_view p) { return paths::Base(p, paths::Style::kWindows); }

std::string winJoin(std::string_view dir, std::string_view rest) {
  std::string out(dir);
  if (!out.ends_with('\\') && !out.ends_with('/')) out += '\\';
  return out + std::string(rest);
}

}  // namespace

std::optional<Shell> shellFromRoot(const std::string& root, const FileTest& isFile) {
  if (root.empty()) return std::nullopt;
  std::string u = winJoin(root, "usr\\bin\\bash.exe");
  std::string b = winJoin(root, "bin\\bash.exe");
  bool hasU = isFile(u), hasB = isFile(b);
  if (!hasU && !hasB) return std::nullopt;
  Shell s{hasU ? u : b, "", root};
  s.Launcher = hasB ? b : s.Bash;
  return s;
}

Shell shellFromBash(const std::string& bash, const FileTest& isFile) {
  std::string d = winDir(bash);
  if (base::EqualFoldASCII(winBase(d), "bin")) {
    d = winDir(d);
    if (base::EqualFoldASCII(winBase(d), "usr")) d = winDir(d);
  }
  if (auto s = shellFromRoot(d, isFile)) {
    s->Launcher = bash;
    return *s;
  }
  return Shell{bash, bash, ""};
}

std::optional<Shell> discoverShell(const DiscoveryFacts& f) {
  for (const auto& p : f.configured) {
    if (p.empty() || !f.isFile(p)) continue;
    // Elsewhere a bash has no installation root: /usr/bin/bash would climb to "/".
    if (!f.windows) return Shell{p, p, ""};
    return shellFromBash(p, f.isFile);
  }
  SearchFacts search{f.windows, f.isCandidate};
  if (!f.windows) {
    if (auto p = lookPathIn("bash", f.path, f.pathext, search)) return Shell{*p, *p, ""};
    for (const auto& p : f.fixedBashes)
      if (f.isFile(p)) return Shell{p, p, ""};
    return std::nullopt;
  }
  for (const auto& root : f.registryRoots)
    if (auto s = shellFromRoot(root, f.isFile)) return s;
  if (auto git = lookPathIn("git", f.path, f.pathext, search)) {
    std::string up = winDir(winDir(*git));
    for (const auto& root : {up, winDir(up)})
      if (auto s = shellFromRoot(root, f.isFile)) return s;
  }
  for (const auto& root : f.fixedRoots)
    if (auto s = shellFromRoot(root, f.isFile)) return s;
  return std::nullopt;
}

std::optional<Shell> ShellCache::get(const std::function<std::optional<Shell>()>& search) {
  std::lock_guard lock(mu_);
  if (!value_) value_ = search();
  return *value_;
}

}  // namespace halvorn::hostexec
