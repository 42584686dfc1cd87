#include "vpath/fold.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace halvorn::vpath {

bool runeEqualFold(char32_t a, char32_t b) {
  if (a == b) return true;
  auto ia = static_cast<utf8proc_int32_t>(a), ib = static_cast<utf8proc_int32_t>(b);
  return utf8proc_tolower(ia) == utf8proc_tolower(ib) ||
         utf8proc_toupper(ia) == utf8proc_toupper(ib);
}

std::string lowerUnicode(std::string_view s, bool* sameLayout) {
  std::string out;
  out.reserve(s.size());
  bool same = true;
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      s.remove_prefix(1);
      continue;
    }
    base::Rune r = base::DecodeRune(s);
    size_t before = out.size();
    base::AppendRune(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value))));
    if (out.size() - before != static_cast<size_t>(r.size)) same = false;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  if (sameLayout) *sameLayout = same;
  return out;
}

}  // namespace halvorn::vpath
