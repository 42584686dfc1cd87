#include "base/strings.h"
#include "hostexec/rules.h"

namespace halvorn::hostexec {
namespace {

constexpr std::string_view kDefaultPathext = ".COM;.EXE;.BAT;.CMD";

bool hasExtension(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep);
}

// A path with an extension is taken as it is; otherwise (or when missing) each PATHEXT entry,
// lower-cased, is tried. A path without an extension is never taken bare.
std::optional<std::string> withExt(const std::string& path, std::string_view pathext,
                                   const FileTest& isCandidate) {
  if (hasExtension(path) && isCandidate(path)) return path;
  if (pathext.empty()) pathext = kDefaultPathext;
  for (const auto& ext : base::Split(pathext, ";")) {
    if (ext.empty()) continue;
    std::string p = path + base::ToLowerASCII(ext);
    if (isCandidate(p)) return p;
  }
  return std::nullopt;
}

std::string joinWindows(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.ends_with('\\') && !out.ends_with('/')) out += '\\';
  return out + std::string(name);
}

base::Result<std::string> notFound(std::string_view name) {
  return base::Fail(
      ErrNotFound.WrapAs(fmt::format("exec: \"{}\": {}", name, ErrNotFound.Message())));
}

base::Result<std::string> lookWindows(std::string_view name, std::string_view pathValue,
                                      std::string_view pathext, const FileTest& isCandidate) {
  if (name.find_first_of("/\\") != std::string_view::npos) {
    if (auto p = withExt(std::string(name), pathext, isCandidate)) return *p;
    return notFound(name);
  }
  for (const auto& dir : splitWindowsList(pathValue)) {
    if (dir.empty()) continue;
    if (auto p = withExt(joinWindows(dir, name), pathext, isCandidate)) return *p;
  }
  return notFound(name);
}

// Only absolute PATH entries count: an empty or relative one would search the current folder.
base::Result<std::string> lookPosix(std::string_view name, std::string_view pathValue,
                                    const FileTest& isCandidate) {
  if (name.empty()) return notFound(name);
  if (name.find('/') != std::string_view::npos) {
    if (isCandidate(std::string(name))) return std::string(name);
    return notFound(name);
  }
  for (const auto& dir : base::Split(pathValue, ":")) {
    if (!dir.starts_with('/')) continue;
    std::string p = dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
    if (isCandidate(p)) return p;
  }
  return notFound(name);
}

}  // namespace

const base::Error ErrNotFound = base::Error::Sentinel("executable file not found");

std::vector<std::string> splitWindowsList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

base::Result<std::string> lookPathIn(std::string_view name, std::string_view pathValue,
                                     std::string_view pathext, const SearchFacts& facts) {
  if (facts.windows) return lookWindows(name, pathValue, pathext, facts.isCandidate);
  return lookPosix(name, pathValue, facts.isCandidate);
}

}  // namespace halvorn::hostexec
