#include "sshserver/menu/screen.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace halvorn::sshserver {
namespace {

constexpr size_t kTitleWidth = 24;
constexpr size_t kCwdWidth = 60;

bool dropped(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

// `s` padded with blanks to `width` characters.
std::string padRight(std::string s, size_t width) {
  size_t n = base::RuneCount(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}

std::string title(const panes::Window& w) {
  auto it = w.Options.find("@display");
  if (it != w.Options.end() && !it->second.empty()) return it->second;
  return w.Name;
}

}  // namespace

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    if (!dropped(r.value)) base::AppendRune(out, r.value);
    s.remove_prefix(r.size);
  }
  return out;
}

std::string clip(std::string_view s, size_t n) {
  if (base::RuneCount(s) <= n) return std::string(s);
  return base::FirstRunes(s, n - 1) + "…";
}

std::string renderMenu(const std::string& hostName, const std::vector<panes::Window>& windows,
                       int sel, const std::string& notice) {
  std::string out(kResetSequence);
  out += "\x1b[1mTandrel Halvorn\x1b[0m";
  if (!hostName.empty()) out += " — " + sanitize(hostName);
  out += "\r\n\r\n";
  if (windows.empty()) out += "  No agent windows yet. Start a session from Tandrel Kelm.\r\n";
  for (size_t i = 0; i < windows.size(); ++i) {
    const panes::Window& w = windows[i];
    std::string attached = w.Clients > 0 ? fmt::format("  [{} attached]", w.Clients) : "";
    out += fmt::format("{}{:>3}  {} {}{}{}\x1b[0m\r\n",
                       static_cast<int>(i) == sel ? "\x1b[7m> " : "  ", w.Index,
                       padRight(clip(sanitize(title(w)), kTitleWidth), kTitleWidth),
                       clip(sanitize(w.Cwd), kCwdWidth), w.Alive ? "" : " (exited)", attached);
  }
  out += "\r\n  ↑/↓ choose · Enter attach · q quit · Ctrl-B d detaches\r\n";
  if (!notice.empty()) out += "\r\n  " + sanitize(notice) + "\r\n";
  return out;
}

}  // namespace halvorn::sshserver
