#include "base/strings.h"
#include "worktrees/worktrees.h"

namespace halvorn::worktrees {
namespace {

// Git refuses longer names on some file systems, and nothing legitimate comes near it.
constexpr size_t kMaxBranchBytes = 256;

bool badChar(unsigned char c) {
  return c < 32 || c == 127 ||
         std::string_view(" ~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool IsSafeBranchName(std::string_view name) {
  if (name.empty() || name.size() >= kMaxBranchBytes) return false;
  if (name.front() == '-' || name.front() == '/' || name == "@") return false;
  if (name.back() == '/' || name.back() == '.' || name.ends_with(".lock")) return false;
  for (std::string_view bad : {"..", "//", "@{"}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  for (char c : name) {
    if (badChar(static_cast<unsigned char>(c))) return false;
  }
  for (const std::string& part : base::Split(name, "/")) {
    if (part.starts_with('.') || part.ends_with(".lock")) return false;
  }
  return true;
}

}  // namespace halvorn::worktrees
