#include "base/utf8.h"
#include "vpath/fold.h"
#include "vpath/rules.h"

namespace halvorn::vpath {

std::string replaceChar(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

std::optional<std::string_view> afterFolder(std::string_view path, std::string_view folder,
                                            char sep, bool foldCase) {
  std::string_view p = path, f = folder;
  if (!foldCase) {
    if (!p.starts_with(f)) return std::nullopt;
    p.remove_prefix(f.size());
  } else {
    while (!f.empty()) {
      base::Rune a = base::DecodeRune(p), b = base::DecodeRune(f);
      if (a.size == 0 || !runeEqualFold(a.value, b.value)) return std::nullopt;
      p.remove_prefix(static_cast<size_t>(a.size));
      f.remove_prefix(static_cast<size_t>(b.size));
    }
  }
  if (p.empty()) return p;
  if (p.front() == sep) return p.substr(1);
  if (!folder.empty() && folder.back() == sep) return p;
  return std::nullopt;
}

std::string joinRest(std::string_view base, std::string_view rest, char sep) {
  std::string r = replaceChar(rest, '/', sep);
  size_t first = r.find_first_not_of(sep);
  if (first == std::string::npos) return std::string(base);
  size_t last = r.find_last_not_of(sep);
  r = r.substr(first, last - first + 1);
  std::string out(base);
  if (!out.empty() && out.back() == sep) return out + r;
  return out + sep + r;
}

}  // namespace halvorn::vpath
