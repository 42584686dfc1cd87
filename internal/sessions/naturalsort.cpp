#include <utf8proc.h>

#include "base/utf8.h"
#include "sessions/sessions.h"

namespace halvorn::sessions {
namespace {

std::u32string lowered(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value))));
    s.remove_prefix(r.size);
  }
  return out;
}

bool digit(char32_t c) { return c >= '0' && c <= '9'; }

// Compares the digit runs starting at i and j as numbers; advances both past them.
int compareNumbers(const std::u32string& a, size_t& i, const std::u32string& b, size_t& j) {
  size_t ai = i, bj = j;
  while (i < a.size() && digit(a[i])) ++i;
  while (j < b.size() && digit(b[j])) ++j;
  while (ai < i && a[ai] == '0') ++ai;
  while (bj < j && b[bj] == '0') ++bj;
  if (i - ai != j - bj) return i - ai < j - bj ? -1 : 1;
  for (; ai < i; ++ai, ++bj) {
    if (a[ai] != b[bj]) return a[ai] < b[bj] ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::u32string la = lowered(a), lb = lowered(b);
  size_t i = 0, j = 0;
  while (i < la.size() && j < lb.size()) {
    if (digit(la[i]) && digit(lb[j])) {
      if (int c = compareNumbers(la, i, lb, j); c != 0) return c < 0;
      continue;
    }
    if (la[i] != lb[j]) return la[i] < lb[j];
    ++i;
    ++j;
  }
  if (i < la.size() || j < lb.size()) return i == la.size();
  return a < b;
}

}  // namespace halvorn::sessions
