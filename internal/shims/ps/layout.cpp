#include "base/utf8.h"
#include "shims/ps/ps.h"

namespace halvorn::shims {

std::string psFirstChars(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n && at < s.size(); ++i)
    at += static_cast<size_t>(base::DecodeRune(s.substr(at)).size);
  return std::string(s.substr(0, at));
}

std::string writeRow(const std::vector<PsColumn>& cols, const std::vector<std::string>& texts) {
  std::string line;
  for (size_t i = 0; i < cols.size() && i < texts.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string& t = texts[i];
    size_t chars = base::RuneCount(t);
    size_t pad =
        static_cast<size_t>(cols[i].width) > chars ? static_cast<size_t>(cols[i].width) - chars : 0;
    bool last = i + 1 == cols.size();
    if (cols[i].right) line.append(pad, ' ');
    line += t;
    if (!cols[i].right && !last) line.append(pad, ' ');
  }
  line += '\n';
  return line;
}

}  // namespace halvorn::shims
