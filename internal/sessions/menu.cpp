#include <re2/re2.h>
#include <utf8proc.h>

#include <array>

#include "base/strings.h"
#include "base/utf8.h"
#include "sessions/typing.h"

namespace halvorn::sessions {
namespace {

// Texts the agents' dialogs and menus show, lower-case, looked for in this order.
constexpr std::array<std::string_view, 18> kMenuMarkers{"↑/↓",
                                                        "↑↓",
                                                        "enter to select",
                                                        "enter to confirm",
                                                        "esc to cancel",
                                                        "esc to close",
                                                        "esc to exit",
                                                        "esc close",
                                                        "press enter to continue",
                                                        "press enter to confirm",
                                                        "enter to submit",
                                                        "esc to go back",
                                                        "↵ confirm",
                                                        "enter select",
                                                        "enter confirm",
                                                        "up/down navigate",
                                                        "ctrl+c:cancel",
                                                        "enter or y to trust"};

// A selected, numbered menu entry after a pointer, or a radio choice "1 (●)".
const RE2& menuPattern() {
  static const RE2 re("(?:❯|▶)\\s*[0-9]+[.)]|[0-9] \\((?:●|○)\\)");
  return re;
}

// Unicode lower case; an invalid byte becomes U+FFFD.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(r.size));
    base::AppendRune(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value))));
  }
  return out;
}

// The character `s` ends with; U+FFFD for a broken sequence.
char32_t lastRune(std::string_view s) {
  size_t start = s.size() - 1;
  // Back over at most three continuation bytes to the sequence's first byte.
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
       ++i) {
    --start;
  }
  base::Rune r = base::DecodeRune(s.substr(start));
  if (start + static_cast<size_t>(r.size) != s.size()) return base::kReplacementChar;
  return r.value;
}

// The last word of `s` (pieces between runs of Unicode white space) and whether there are at
// least two.
std::pair<std::string_view, bool> lastWord(std::string_view s) {
  std::string_view last;
  int words = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      base::Rune r = base::DecodeRune(s.substr(i));
      if (!base::IsSpace(r.value)) break;
      i += static_cast<size_t>(r.size);
    }
    if (i >= s.size()) break;
    size_t begin = i;
    while (i < s.size()) {
      base::Rune r = base::DecodeRune(s.substr(i));
      if (base::IsSpace(r.value)) break;
      i += static_cast<size_t>(r.size);
    }
    last = s.substr(begin, i - begin);
    ++words;
  }
  return {last, words >= 2};
}

}  // namespace

bool MenuOpen(std::string_view screen) {
  // A screen capture holds every row, and an agent that just started draws near the top of
  // an empty screen: blank rows below the last drawn line are not lines of the screen's text.
  while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) {
    screen.remove_suffix(1);
  }
  // The start of the last kMenuLines lines: after the kMenuLines-th line feed from the end.
  size_t start = 0;
  size_t feeds = 0;
  for (size_t i = screen.size(); i > 0; --i) {
    if (screen[i - 1] == '\n' && ++feeds == typing::kMenuLines) {
      start = i;
      break;
    }
  }
  const std::string tail = lower(screen.substr(start));
  for (std::string_view marker : kMenuMarkers) {
    if (tail.find(marker) != std::string::npos) return true;
  }
  return RE2::PartialMatch(tail, menuPattern());
}

std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string CompletionSafe(std::string_view text) {
  const std::string t = normalizeLineEnds(text);
  if (t.empty() || base::IsSpace(lastRune(t))) return std::string(text);
  auto [word, several] = lastWord(t);
  if (several && (word.starts_with("/") || word.starts_with("@") || word.starts_with("$") ||
                  word.find('/') != std::string_view::npos)) {
    return std::string(text) + " ";
  }
  return std::string(text);
}

}  // namespace halvorn::sessions
