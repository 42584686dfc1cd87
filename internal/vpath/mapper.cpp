#include "base/strings.h"
#include "vpath/fold.h"
#include "vpath/rules.h"

namespace halvorn::vpath {
namespace {

constexpr std::string_view kPathEnd = "\t\n\r \"'),;<>]`|";
constexpr std::string_view kHomeBoundary = "\t\n\r \"'),/;<>]`|";
constexpr std::string_view kOutputBoundary = "\t\n\r \"'),/;<>]`|:\\";

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

size_t pathEnd(std::string_view text, size_t from) {
  size_t end = text.find_first_of(kPathEnd, from);
  return end == std::string_view::npos ? text.size() : end;
}

// One MapOutput pass: every occurrence of `spelling` that ends at an output boundary, with its
// path tail, becomes the virtual home.
std::string replaceHomeSpelling(std::string_view text, std::string_view spelling, bool windows) {
  if (spelling.empty()) return std::string(text);
  bool textSame = true, subSame = true;
  std::string lowered, loweredSub;
  if (windows) {
    lowered = lowerUnicode(text, &textSame);
    loweredSub = lowerUnicode(spelling, &subSame);
  }
  // Lower-cased once when offsets agree; otherwise each search decides on its own rest.
  auto find = [&](size_t from) -> size_t {
    if (!windows) return text.find(spelling, from);
    if (textSame && subSame) return lowered.find(loweredSub, from);
    size_t at = IndexFold(text.substr(from), spelling);
    return at == std::string_view::npos ? at : from + at;
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t pos = find(i);
    if (pos == std::string_view::npos) break;
    size_t end = pos + spelling.size();
    if (end < text.size() && !in(kOutputBoundary, text[end])) {
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    out.append(text.substr(i, pos - i));
    out += kVirtualHome;
    size_t tailEnd = pathEnd(text, end);
    std::string_view tail = text.substr(end, tailEnd - end);
    out += windows ? replaceChar(tail, '\\', '/') : std::string(tail);
    i = tailEnd;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

}  // namespace

size_t IndexFold(std::string_view s, std::string_view sub) {
  if (sub.empty()) return std::string_view::npos;
  std::string ls = lowerUnicode(s), lsub = lowerUnicode(sub);
  if (ls.size() == s.size() && lsub.size() == sub.size()) return ls.find(lsub);
  return s.find(sub);
}

base::Result<std::string> Mapper::ToVirtual(std::string_view real) const {
  return Windows ? winToVirtual(*this, real) : linuxToVirtual(*this, real);
}

std::string Mapper::MustVirtual(std::string_view real) const {
  auto v = ToVirtual(real);
  return v ? *v : std::string(real);
}

base::Result<std::string> Mapper::ToReal(std::string_view virt) const {
  return Windows ? winToReal(*this, virt) : linuxToReal(*this, virt);
}

std::string Mapper::MSYSHome() const { return Windows ? winMSYSHome(*this) : linuxClean(Home); }

std::string Mapper::MapValueForBash(std::string_view value) const {
  return base::ReplaceAll(value, kVirtualHome, MSYSHome());
}

std::string Mapper::MapTextToReal(std::string_view text) const {
  const std::string home = Windows ? WinClean(Home) : linuxClean(Home);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t pos = text.find(kVirtualHome, i);
    if (pos == std::string_view::npos) break;
    size_t end = pos + kVirtualHome.size();
    if (end < text.size() && !in(kHomeBoundary, text[end])) {
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    out.append(text.substr(i, pos - i));
    out += home;
    size_t tailEnd = pathEnd(text, end);
    std::string_view tail = text.substr(end, tailEnd - end);
    out += Windows ? replaceChar(tail, '/', '\\') : std::string(tail);
    i = tailEnd;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string Mapper::MapOutput(std::string_view text) const {
  if (!Windows) return replaceHomeSpelling(text, linuxClean(Home), false);
  const std::string home = WinClean(Home);
  std::string out = replaceHomeSpelling(text, MSYSHome(), true);
  out = replaceHomeSpelling(out, replaceChar(home, '\\', '/'), true);
  return replaceHomeSpelling(out, home, true);
}

}  // namespace halvorn::vpath
