#include "base/quote.h"
#include "base/strings.h"
#include "hostexec/files.h"

namespace halvorn::hostexec {
namespace {

bool hasVolume(std::string_view p) {
  bool drive = p.size() >= 2 && p[1] == ':' &&
               ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
  return drive || p.starts_with("\\\\");
}

}  // namespace

base::Result<std::vector<std::string>> entryParts(std::string_view name, bool windows) {
  std::string_view rest = name;
  if (rest.size() > 1 && rest.starts_with("./")) rest.remove_prefix(2);
  std::string p = windows ? base::ReplaceAll(rest, "/", "\\") : std::string(rest);
  const char sep = windows ? '\\' : '/';
  bool absolute = p.starts_with(sep) || name.starts_with('/') || (windows && hasVolume(p));
  if (absolute) return base::Failf("refusing absolute name {}", base::Quote(name));
  std::vector<std::string> parts;
  for (auto& el : base::Split(p, std::string_view(&sep, 1))) {
    if (el == "..") return base::Failf("refusing {} (..)", base::Quote(name));
    if (!el.empty() && el != ".") parts.push_back(std::move(el));
  }
  return parts;
}

bool linkStaysInside(std::string_view parent, std::string_view text, std::string_view root) {
  std::vector<std::string> at;
  if (!text.starts_with('/')) {
    for (auto& el : base::Split(parent, "/"))
      if (!el.empty()) at.push_back(std::move(el));
  }
  bool named = false;
  for (auto& el : base::Split(text, "/")) {
    if (el.empty() || el == ".") continue;
    if (el != "..") {
      at.push_back(std::move(el));
      named = true;
      continue;
    }
    // After a name, ".." would climb out of wherever that name leads once it is a link.
    if (named || at.empty()) return false;
    at.pop_back();
  }
  std::string resolved = "/";
  resolved += base::Join(at, "/");
  std::string r(root);
  while (r.size() > 1 && r.ends_with('/')) r.pop_back();
  return resolved == r || r == "/" || resolved.starts_with(r + "/");
}

}  // namespace halvorn::hostexec
