// The commands that select, resize and end windows and sessions, and refresh-client.
#include <algorithm>

#include "base/strings.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/parts.h"
#include "shims/tmux/targets.h"

namespace halvorn::shims {
namespace {

constexpr int64_t kMaxSize = 10000;

std::optional<int64_t> sizeValue(std::string_view text) {
  auto v = base::ParseInt(text);
  if (!v || *v < 1 || *v > kMaxSize) return std::nullopt;
  return *v;
}

// The scratch session a kill-session target names, or "" for the emulated session. The names of
// the emulated session win over a scratch session of the same name, as in target lookups.
std::string scratchNamed(std::span<const panes::Window> wins, std::string_view session) {
  if (session.empty() || session == kSessionName || session == "$0") return "";
  for (const panes::Window& w : wins) {
    if (carriesScratch(w, session)) return std::string(session);
  }
  return "";
}

}  // namespace

base::Result<std::pair<int64_t, int64_t>> clientSize(std::string_view text) {
  size_t sep = text.find('x');
  if (sep == std::string_view::npos) sep = text.find(',');
  auto bad = [] { return base::Fail(tmuxError("bad size argument")); };
  if (sep == std::string_view::npos) return bad();
  auto w = sizeValue(text.substr(0, sep));
  auto h = sizeValue(text.substr(sep + 1));
  if (!w || !h) return bad();
  return std::pair{*w, *h};
}

std::optional<bool> passiveSetting(std::string_view flags) {
  std::optional<bool> passive;
  for (const std::string& item : base::Split(flags, ",")) {
    if (item == "ignore-size") passive = true;
    if (item == "!ignore-size") passive = false;
  }
  return passive;
}

base::Status cmdSelectWindow(CommandContext& r, const CommandArgs& a) {
  int64_t index = 0;
  if (a.has('n') || a.has('p')) {
    if (FindResult f = r.targets.find(a.value('t'), LookupKind::session); f.err) {
      return base::Fail(*f.err);
    }
    auto wins = r.view.all();
    if (!wins) return base::Fail(wins.error());
    auto w = r.targets.findWindow(a.has('p') ? "-" : "+", *wins);
    if (!w) return base::Fail(tmuxError("no next window"));
    index = (*w)->Index;
  } else if (a.has('l')) {
    return base::Fail(tmuxError("no last window"));
  } else {
    auto w = r.targets.target(a, LookupKind::window);
    if (!w) return base::Fail(w.error());
    index = (*w)->Index;
  }
  if (auto st = r.view.client()->SelectWindow(index); !st)
    return base::Fail(tmuxError(st.error().Message()));
  r.view.invalidate();
  return {};
}

base::Status cmdKillWindow(CommandContext& r, const CommandArgs& a) {
  auto w = r.targets.target(a, LookupKind::window);
  if (!w) return base::Fail(w.error());
  int64_t index = (*w)->Index;
  if (a.has('a')) {
    auto vis = r.view.visible();
    std::vector<int64_t> others;
    if (vis) {
      for (const panes::Window* v : *vis) {
        if (v->Index != index) others.push_back(v->Index);
      }
    }
    for (int64_t i : others) (void)r.view.client()->KillWindow(i);
  } else if (auto st = r.view.client()->KillWindow(index); !st) {
    return base::Fail(tmuxError(st.error().Message()));
  }
  r.view.invalidate();
  return {};
}

base::Status cmdKillSession(CommandContext& r, const CommandArgs& a) {
  std::string t = a.value('t');
  if (FindResult f = r.targets.find(t, LookupKind::session); f.err) return base::Fail(*f.err);
  std::string_view text = t;
  if (text.starts_with('=')) text.remove_prefix(1);
  std::string_view session = text.substr(0, text.find(':'));
  if (text.starts_with(kViewerPrefix)) {
    (void)r.view.client()->DetachSession(std::string(session));
    return {};
  }
  if (a.has('a') || a.has('C')) return {};
  auto wins = r.view.all();
  if (!wins) return base::Fail(wins.error());
  // A scratch session is only its own windows; the emulated session is every window a tmux
  // client can see. Hidden windows belong to the system and stay.
  std::string scratch = scratchNamed(*wins, session);
  std::vector<int64_t> doomed;
  for (const panes::Window& w : *wins) {
    if (scratch.empty() ? !w.Hidden : carriesScratch(w, scratch)) doomed.push_back(w.Index);
  }
  for (int64_t i : doomed) (void)r.view.client()->KillWindow(i);
  r.view.invalidate();
  return {};
}

base::Status cmdHasSession(CommandContext& r, const CommandArgs& a) {
  if (FindResult f = r.targets.find(a.value('t'), LookupKind::session); f.err)
    return base::Fail(*f.err);
  return {};
}

base::Status cmdResizeWindow(CommandContext& r, const CommandArgs& a) {
  auto w = r.targets.target(a, LookupKind::window);
  if (!w) return base::Fail(w.error());
  int64_t width = (*w)->Width, height = (*w)->Height;
  if (a.has('x')) {
    auto v = sizeValue(a.value('x'));
    if (!v) return base::Fail(tmuxError("width invalid"));
    width = *v;
  }
  if (a.has('y')) {
    auto v = sizeValue(a.value('y'));
    if (!v) return base::Fail(tmuxError("height invalid"));
    height = *v;
  }
  int64_t adjust = 1;
  if (!a.args.empty()) {
    auto v = base::ParseInt(a.args.front());
    if (!v || *v < 1) return base::Fail(tmuxError("adjustment invalid"));
    adjust = *v;
  }
  if (a.has('L')) {
    width -= adjust;
  } else if (a.has('R')) {
    width += adjust;
  } else if (a.has('U')) {
    height -= adjust;
  } else if (a.has('D')) {
    height += adjust;
  } else if (a.has('A') || a.has('a')) {
    return {};
  }
  auto st = r.view.client()->ResizeWindow((*w)->Index, std::max<int64_t>(width, 1),
                                          std::max<int64_t>(height, 1));
  if (!st) return base::Fail(tmuxError(st.error().Message()));
  r.view.invalidate();
  return {};
}

base::Status cmdRefreshClient(CommandContext& r, const CommandArgs& a) {
  if (!a.has('t')) {
    if (!r.env("TMUX_PANE").empty() || !r.env("TANDREL_WINDOW").empty()) return {};
    if (auto wins = r.view.all(); !wins) return base::Fail(wins.error());
    return base::Fail(tmuxError("no current client"));
  }
  auto client = r.view.findClient(a.value('t'));
  if (!client) return base::Fail(client.error());
  std::optional<bool> passive;
  if (a.has('f')) passive = passiveSetting(a.value('f'));
  std::pair<int64_t, int64_t> size{0, 0};
  if (a.has('C')) {
    auto s = clientSize(a.value('C'));
    if (!s) return base::Fail(s.error());
    size = *s;
  }
  if (!passive && !a.has('C')) return {};
  if (auto st = r.view.client()->RefreshClient(client->ID, passive, size.first, size.second); !st) {
    return base::Fail(tmuxError(st.error().Message()));
  }
  return {};
}

base::Status cmdStartServer(CommandContext&, const CommandArgs&) { return {}; }

}  // namespace halvorn::shims
