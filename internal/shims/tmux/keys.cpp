#include "shims/tmux/keys.h"

#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/escape.h"

namespace halvorn::shims {
namespace {

constexpr uint64_t kMaxKeyCode = 0xFFFFFFFF;  // a "0x" key is a 32-bit key code
constexpr char32_t kMaxRune = 0x10FFFF;

const std::set<std::string, std::less<>>& keyNames() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> s;
    for (std::string_view n :
         {"Enter", "Escape",   "Tab",  "BTab",    "BSpace", "Space",  "Up",  "Down",
          "Left",  "Right",    "Home", "End",     "IC",     "Insert", "DC",  "Delete",
          "NPage", "PageDown", "PgDn", "PPage",   "PageUp", "PgUp",   "KP/", "KP*",
          "KP-",   "KP+",      "KP.",  "KPEnter", "KP0",    "KP1",    "KP2", "KP3",
          "KP4",   "KP5",      "KP6",  "KP7",     "KP8",    "KP9",    "Any"}) {
      s.insert(base::ToLowerASCII(n));
    }
    for (int i = 1; i <= 24; ++i) s.insert("f" + std::to_string(i));
    return s;
  }();
  return names;
}

bool isModifier(char c) {
  return c == 'C' || c == 'c' || c == 'M' || c == 'm' || c == 'S' || c == 's';
}

// The length of the modifier prefix ("C-", "M-S-") of a word.
size_t modifierLength(std::string_view w) {
  size_t n = 0;
  while (w.size() - n > 2 && w[n + 1] == '-' && isModifier(w[n])) n += 2;
  return n;
}

// The value of "0xN" as tmux reads a key code; none for anything else.
std::optional<uint64_t> hexCode(std::string_view rest) {
  if (rest.size() < 3 || !rest.starts_with("0x")) return std::nullopt;
  uint64_t v = 0;
  for (char c : rest.substr(2)) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > kMaxKeyCode) return std::nullopt;
  }
  return v;
}

// The characters tmux types for the key names the pane host has no encoding for.
std::optional<std::string> typedAs(std::string_view rest) {
  std::string lower = base::ToLowerASCII(rest);
  if (lower == "kpenter") return "\n";
  if (lower.size() == 3 && lower.starts_with("kp")) {
    char c = lower[2];
    if ((c >= '0' && c <= '9') || c == '/' || c == '*' || c == '-' || c == '+' || c == '.') {
      return std::string(1, c);
    }
  }
  if (auto code = hexCode(rest)) {
    auto r = static_cast<char32_t>(*code);
    if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) return std::string(rest);
    std::string out;
    base::AppendRune(out, r);
    return out;
  }
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsKeyName(std::string_view w) {
  if (w.size() == 2 && w[0] == '^') return true;
  std::string_view rest = w.substr(modifierLength(w));
  if (keyNames().contains(base::ToLowerASCII(rest))) return true;
  if (hexCode(rest)) return true;
  DecodedRune first = decodeRune(rest);
  return first.size > 0 && static_cast<size_t>(first.size) == rest.size();
}

std::vector<KeySend> planKeys(std::span<const std::string> args) {
  std::vector<KeySend> plan;
  auto add = [&](std::string text, bool literal) {
    if (plan.empty() || plan.back().literal != literal) plan.push_back({{}, literal});
    plan.back().keys.push_back(std::move(text));
  };
  for (const std::string& w : args) {
    if (w.empty()) continue;
    if (!IsKeyName(w)) {
      add(w, true);
      continue;
    }
    size_t mods = w.size() == 2 && w[0] == '^' ? 0 : modifierLength(w);
    std::optional<std::string> chars =
        w.size() == 2 && w[0] == '^' ? std::nullopt : typedAs(w.substr(mods));
    if (!chars) {
      add(w, false);
    } else if (*chars == w.substr(mods)) {
      add(w, true);  // a "0x" value that is no character is typed as it was given
    } else if (mods == 0) {
      add(std::move(*chars), true);
    } else {
      // The pane host applies the modifiers to the character.
      add(w.substr(0, mods) + *chars, false);
    }
  }
  return plan;
}

base::Status sendMixed(panes::Client& c, int64_t index, std::span<const std::string> args) {
  for (const KeySend& s : planKeys(args)) {
    if (auto st = c.SendKeys(index, s.keys, s.literal); !st) {
      return base::Fail(tmuxError(st.error().Message()));
    }
  }
  return {};
}

base::Result<std::string> hexKeys(std::span<const std::string> args) {
  std::string bytes;
  for (const std::string& arg : args) {
    std::string h = base::ToLowerASCII(arg);
    if (h.starts_with("0x")) h.erase(0, 2);
    if (h.size() % 2 != 0) h.insert(h.begin(), '0');
    for (size_t i = 0; i < h.size(); i += 2) {
      int hi = hexDigit(h[i]), lo = hexDigit(h[i + 1]);
      if (hi < 0 || lo < 0) return base::Fail(tmuxError("invalid key: " + h));
      bytes += static_cast<char>(hi * 16 + lo);
    }
  }
  return bytes;
}

base::Result<long long> repeatCount(std::string_view text) {
  auto n = base::ParseInt(text);
  if (!n || *n < 1) return base::Fail(tmuxError("repeat count invalid"));
  return *n;
}

namespace {

// The one SendKeys call a send-keys without -X and -N makes, when it makes exactly one.
std::optional<KeySend> singleSend(const CommandArgs& a) {
  if (a.has('X') || a.has('N') || (a.has('R') && a.args.empty())) return std::nullopt;
  if (a.has('H')) {
    auto bytes = hexKeys(a.args);
    if (!bytes || bytes->empty()) return std::nullopt;
    return KeySend{{std::move(*bytes)}, true};
  }
  if (a.has('l')) {
    KeySend s{{}, true};
    for (const std::string& arg : a.args) {
      if (!arg.empty()) s.keys.push_back(arg);
    }
    if (s.keys.empty()) return std::nullopt;
    return s;
  }
  auto plan = planKeys(a.args);
  if (plan.size() != 1) return std::nullopt;
  return std::move(plan.front());
}

}  // namespace

base::Status cmdSendKeys(CommandContext& r, const CommandArgs& a) {
  // One request carrying the target when the pane host can find the window alone; a target it
  // finds no window for is resolved here below, for tmux's error.
  panes::Client* c = r.view.client();
  if (auto send = c ? singleSend(a) : std::nullopt) {
    if (auto target = r.targets.hostTarget(a.value('t'), LookupKind::pane)) {
      auto st = c->SendKeysAt(*target, send->keys, send->literal);
      if (st) return {};
      if (!st.error().Is(panes::ErrNoWindow)) return base::Fail(tmuxError(st.error().Message()));
    }
  }
  auto w = r.targets.target(a, LookupKind::pane);
  if (!w) return base::Fail(w.error());
  if (a.has('X')) return base::Fail(tmuxError("not in a mode"));
  long long times = 1;
  if (a.has('N')) {
    auto n = repeatCount(a.value('N'));
    if (!n) return base::Fail(n.error());
    times = *n;
  }
  if (a.has('R') && a.args.empty()) return {};
  int64_t index = (*w)->Index;
  auto fail = [](const base::Error& e) { return base::Fail(tmuxError(e.Message())); };
  for (long long i = 0; i < times; ++i) {
    if (a.has('H')) {
      auto bytes = hexKeys(a.args);
      if (!bytes) return base::Fail(bytes.error());
      if (bytes->empty()) continue;
      if (auto st = r.view.client()->SendKeys(index, {*bytes}, true); !st) return fail(st.error());
    } else if (a.has('l')) {
      std::vector<std::string> texts;
      for (const std::string& s : a.args) {
        if (!s.empty()) texts.push_back(s);
      }
      if (texts.empty()) continue;
      if (auto st = r.view.client()->SendKeys(index, texts, true); !st) return fail(st.error());
    } else if (auto st = sendMixed(*r.view.client(), index, a.args); !st) {
      return st;
    }
  }
  return {};
}

}  // namespace halvorn::shims
