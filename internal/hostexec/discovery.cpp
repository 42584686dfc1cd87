#include "base/strings.h"
#include "hostexec/rules.h"

namespace halvorn::hostexec {
namespace {

// Length of a Windows volume name: "C:" or "\\server\share".
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return 2;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
    size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      while (i < p.size() && !sep(p[i])) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    return i;
  }
  return 0;
}

// The folder holding a Windows path ("C:\Git\usr" for "C:\Git\usr\bin"), trailing separators
// removed except the volume's root.
std::string winDir(std::string_view p) {
  size_t vol = volumeLength(p);
  size_t last = p.find_last_of("/\\");
  if (last == std::string_view::npos || last < vol) return std::string(p.substr(0, vol));
  size_t end = last;
  while (end > vol && (p[end - 1] == '\\' || p[end - 1] == '/')) --end;
  if (end == vol) return std::string(p.substr(0, vol)) + "\\";
  return std::string(p.substr(0, end));
}

std::string winBase(std::string_view p) {
  size_t last = p.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? p : p.substr(last + 1));
}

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

std::optional<Shell> shellCache::get(const std::function<std::optional<Shell>()>& search) {
  std::lock_guard lock(mu_);
  if (!value_) value_ = search();
  return *value_;
}

}  // namespace halvorn::hostexec
