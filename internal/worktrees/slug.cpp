#include <utf8proc.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "worktrees/worktrees.h"

namespace halvorn::worktrees {
namespace {

// Folder and branch names stay short enough to read in a window title.
constexpr size_t kMaxSlugChars = 40;

// The characters of `s`, invalid bytes each one U+FFFD.
std::u32string runes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    out.push_back(r.value);
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

std::u32string trimDashes(std::u32string s) {
  size_t b = s.find_first_not_of(U'-');
  if (b == std::u32string::npos) return {};
  size_t e = s.find_last_not_of(U'-');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string Slug(std::string_view text) {
  std::u32string kept;
  bool dash = false;
  for (char32_t r : runes(text)) {
    r = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
    if (base::IsLetterOrNumber(r)) {
      kept.push_back(r);
      dash = false;
    } else if (!dash) {
      kept.push_back(U'-');
      dash = true;
    }
  }
  kept = trimDashes(std::move(kept));
  if (kept.size() > kMaxSlugChars) kept.resize(kMaxSlugChars);
  kept = trimDashes(std::move(kept));
  if (kept.empty()) return "worktree";
  std::string out;
  for (char32_t r : kept) base::AppendRune(out, r);
  return out;
}

}  // namespace halvorn::worktrees
