#include "sshserver/menu/keys.h"

#include <algorithm>

namespace halvorn::sshserver {

std::vector<std::string_view> keys(std::string_view chunk) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < chunk.size();) {
    size_t n = 1;
    if (chunk[i] == '\x1b' && i + 2 < chunk.size() && (chunk[i + 1] == '[' || chunk[i + 1] == 'O'))
      n = 3;
    out.push_back(chunk.substr(i, n));
    i += n;
  }
  return out;
}

MenuKeys ApplyKeys(std::string_view chunk, const std::vector<panes::Window>& windows, int sel) {
  MenuKeys r;
  r.sel = sel;
  const int last = std::max(static_cast<int>(windows.size()) - 1, 0);
  for (std::string_view k : keys(chunk)) {
    if (k == "q" || k == "\x03" || k == "\x04") {
      r.quit = true;
      return r;
    }
    if (k == "\x1b[A" || k == "\x1bOA" || k == "k") {
      r.sel = std::max(r.sel - 1, 0);
    } else if (k == "\x1b[B" || k == "\x1bOB" || k == "j") {
      r.sel = std::min(r.sel + 1, last);
    } else if (k == "\r" || k == "\n") {
      if (r.sel >= 0 && r.sel < static_cast<int>(windows.size())) r.chosen = windows[r.sel].Index;
    } else if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') {
      auto it = std::find_if(windows.begin(), windows.end(),
                             [&](const panes::Window& w) { return w.Index == k[0] - '0'; });
      if (it != windows.end()) r.sel = static_cast<int>(it - windows.begin());
    }
  }
  return r;
}

PrefixKey::Step PrefixKey::Feed(std::string_view chunk) {
  Step s;
  for (char c : chunk) {
    if (!armed_) {
      if (c == kPrefix) {
        armed_ = true;
      } else {
        s.out += c;
      }
      continue;
    }
    armed_ = false;
    if (c == 'd') {
      s.detach = true;
      return s;
    }
    s.out += kPrefix;
    if (c != kPrefix) s.out += c;
  }
  return s;
}

}  // namespace halvorn::sshserver
