#include <algorithm>

#include "base/strings.h"
#include "shims/tmux/glob.h"
#include "shims/tmux/targets.h"

namespace halvorn::shims {
namespace {

std::string_view dropEquals(std::string_view s, bool* exact) {
  *exact = !s.empty() && s[0] == '=';
  return *exact ? s.substr(1) : s;
}

// Digits only: the form findWindow reads as a window index before any name.
bool isIndex(std::string_view t) {
  return !t.empty() && t.size() < 19 &&
         std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Error cantFind(std::string_view what, std::string_view text) {
  return tmuxError("can't find " + std::string(what) + ": " + std::string(text));
}

}  // namespace

bool carriesScratch(const panes::Window& w, std::string_view name) {
  auto it = w.Options.find(std::string(kScratchOption));
  return it != w.Options.end() && it->second == name;
}

// The emulated session by its name, id, a viewer's "view-" name or (not exact) a prefix of its
// name; or a scratch session by the exact name its windows carry.
TargetResolver::SessionRef TargetResolver::sessionName(std::string_view text, bool exact) {
  if (text == kSessionName || text == "$0" || text.starts_with(kViewerPrefix)) return {true, ""};
  if (!text.empty()) {
    if (auto list = view_.all()) {
      for (const panes::Window& w : *list) {
        if (carriesScratch(w, text)) return {true, std::string(text)};
      }
    }
  }
  if (!exact && !text.empty() && kSessionName.starts_with(text)) return {true, ""};
  return {};
}

// The current window of a session: the emulated session's, or a scratch session's newest.
const panes::Window* TargetResolver::sessionWindow(const SessionRef& s) {
  if (s.scratch.empty()) return sessionCurrent();
  auto list = view_.all();
  if (!list) return nullptr;
  const panes::Window* last = nullptr;
  for (const panes::Window& w : *list) {
    if (carriesScratch(w, s.scratch)) last = &w;
  }
  return last;
}

// The window part "W" or "W.P" of a target whose session part named `s`.
FindResult TargetResolver::resolveWindowPart(std::string_view rest, LookupKind kind,
                                             const SessionRef& s) {
  size_t dot = rest.find('.');
  std::string_view w = rest.substr(0, dot);
  if (kind == LookupKind::session && w.empty()) return {true, sessionWindow(s), std::nullopt};
  const panes::Window* win = nullptr;
  if (w.empty() && !s.scratch.empty()) {
    win = sessionWindow(s);
    if (!win) return {true, nullptr, cantFind("window", w)};
  } else {
    auto list = view_.all();
    if (!list) return {true, nullptr, list.error()};
    auto found = findWindow(w, *list);
    if (!found) return {true, nullptr, found.error()};
    win = *found;
  }
  if (dot != std::string_view::npos) {
    std::string_view p = rest.substr(dot + 1);
    if (!(p.empty() || p == "0" || p == "!" || p == "^" || p == "$" || p == "{last}" ||
          p == win->PaneID)) {
      return {true, win, cantFind("pane", p)};
    }
  }
  return {true, win, std::nullopt};
}

const panes::Window* TargetResolver::sessionCurrent() {
  auto w = view_.sessionCurrent();
  return w ? *w : nullptr;
}

bool TargetResolver::callerNamed() {
  std::string pane = env_("TMUX_PANE");
  return (!pane.empty() && pane[0] == '%') || !env_("TANDREL_WINDOW").empty();
}

// The caller's window by TANDREL_WINDOW alone, when TMUX_PANE (which wins) names no other.
const panes::Window* TargetResolver::ownWindow() {
  auto index = base::ParseInt(env_("TANDREL_WINDOW"));
  if (!index) return nullptr;
  auto w = view_.window(*index);
  if (!w) return nullptr;
  std::string pane = env_("TMUX_PANE");
  if (!pane.empty() && pane[0] == '%' && (*w)->PaneID != pane) return nullptr;
  return *w;
}

const panes::Window* TargetResolver::current() {
  if (const panes::Window* w = ownWindow()) return w;
  if (!callerNamed()) return sessionCurrent();
  auto list = view_.all();
  if (!list) return nullptr;
  std::string pane = env_("TMUX_PANE");
  if (!pane.empty() && pane[0] == '%') {
    for (const panes::Window& w : *list) {
      if (w.PaneID == pane) return &w;
    }
  }
  if (auto index = base::ParseInt(env_("TANDREL_WINDOW"))) {
    for (const panes::Window& w : *list) {
      if (w.Index == *index) return &w;
    }
  }
  return sessionCurrent();
}

base::Result<const panes::Window*> TargetResolver::findWindow(std::string_view spec,
                                                              std::span<const panes::Window> list) {
  const base::Error notFound = cantFind("window", spec);
  bool exact = false;
  std::string_view w = dropEquals(spec, &exact);
  std::vector<const panes::Window*> vis;
  for (const panes::Window& win : list) {
    if (!win.Hidden) vis.push_back(&win);
  }
  auto orNotFound = [&](const panes::Window* found) -> base::Result<const panes::Window*> {
    if (!found) return base::Fail(notFound);
    return found;
  };
  if (w.empty() || w == "!") return orNotFound(sessionCurrent());
  if (w == "^") return orNotFound(vis.empty() ? nullptr : vis.front());
  if (w == "$") return orNotFound(vis.empty() ? nullptr : vis.back());
  if (w[0] == '@' || w[0] == '%') {
    for (const panes::Window& win : list) {
      if ((w[0] == '@' ? win.ID : win.PaneID) == w) return &win;
    }
    return base::Fail(w[0] == '@' ? notFound : cantFind("pane", w));
  }
  if (w[0] == '+' || w[0] == '-') {
    std::optional<long long> offset = 1;
    if (w.size() > 1) offset = base::ParseInt(w.substr(1));
    if (offset) {
      const panes::Window* cur = sessionCurrent();
      if (!cur || vis.empty()) return base::Fail(notFound);
      auto n = static_cast<long long>(vis.size());
      long long p = 0;
      while (p < n && vis[static_cast<size_t>(p)]->Index != cur->Index) ++p;
      long long step = *offset % n;
      long long at = w[0] == '+' ? p + step : p - step;
      return vis[static_cast<size_t>((at % n + n) % n)];
    }
  }
  if (auto index = base::ParseInt(w); index && *index >= 0) {
    for (const panes::Window& win : list) {
      if (win.Index == *index) return &win;
    }
    return base::Fail(notFound);
  }
  std::vector<const panes::Window*> found;
  for (const panes::Window* win : vis) {
    if (win->Name == w) found.push_back(win);
  }
  if (found.empty() && !exact) {
    for (const panes::Window* win : vis) {
      if (win->Name.starts_with(w)) found.push_back(win);
    }
  }
  if (found.empty() && !exact) {
    for (const panes::Window* win : vis) {
      if (globMatch(w, win->Name)) found.push_back(win);
    }
  }
  if (found.empty()) return base::Fail(notFound);
  if (found.size() > 1) return base::Fail(tmuxError("more than one window: " + std::string(w)));
  return found.front();
}

FindResult TargetResolver::find(std::string_view t, LookupKind kind) {
  // The common targets that name one window without the list: the caller's own, and an index
  // (in pane kind "0" is the caller's pane, and a session target is never an index).
  if (t.empty() || (kind == LookupKind::pane && t == "0")) {
    if (const panes::Window* w = ownWindow()) return {true, w, std::nullopt};
  } else if (kind != LookupKind::session && isIndex(t)) {
    if (auto w = view_.window(*base::ParseInt(t))) return {true, *w, std::nullopt};
  }
  if (t.empty()) {
    // The session's current window is asked for alone; a session target goes on to read the
    // list anyway, so it reads it here.
    const panes::Window* w = nullptr;
    if (!callerNamed() && kind != LookupKind::session) {
      auto cur = view_.sessionCurrent();
      if (!cur) return {false, nullptr, cur.error()};
      w = *cur;
    } else {
      if (auto list = view_.all(); !list) return {false, nullptr, list.error()};
      w = current();
    }
    if (w || kind == LookupKind::session) return {true, w, std::nullopt};
    return {true, nullptr, tmuxError("no current window")};
  }
  auto list = view_.all();
  if (!list) return {false, nullptr, list.error()};
  if (t[0] == '%' || t[0] == '@') {
    for (const panes::Window& w : *list) {
      if ((t[0] == '%' ? w.PaneID : w.ID) == t) return {true, &w, std::nullopt};
    }
    return {false, nullptr, cantFind(t[0] == '%' ? "pane" : "window", t)};
  }
  if (size_t colon = t.find(':'); colon != std::string_view::npos) {
    bool exact = false;
    std::string_view s = dropEquals(t.substr(0, colon), &exact);
    SessionRef ref{true, ""};
    if (!s.empty()) {
      ref = sessionName(s, exact);
      if (!ref.ok) return {false, nullptr, cantFind("session", s)};
    }
    return resolveWindowPart(t.substr(colon + 1), kind, ref);
  }
  bool exact = false;
  std::string_view rest = dropEquals(t, &exact);
  if (kind == LookupKind::session) {
    SessionRef ref = sessionName(rest, exact);
    if (!ref.ok) return {false, nullptr, cantFind("session", rest)};
    return {true, sessionWindow(ref), std::nullopt};
  }
  if (rest.find('.') != std::string_view::npos) return resolveWindowPart(rest, kind, {true, ""});
  if (kind == LookupKind::pane && rest == "0") {
    if (const panes::Window* w = current()) return {true, w, std::nullopt};
  }
  if (auto found = findWindow(rest, *list)) return {true, *found, std::nullopt};
  if (SessionRef ref = sessionName(rest, exact); ref.ok) {
    if (const panes::Window* w = sessionWindow(ref)) return {true, w, std::nullopt};
    return {true, nullptr, cantFind("window", rest)};
  }
  return {false, nullptr, cantFind(kind == LookupKind::window ? "window" : "pane", rest)};
}

base::Result<std::optional<panes::Window>> TargetResolver::target(const CommandArgs& a,
                                                                  LookupKind kind) {
  std::string t = a.value('t');
  FindResult r = find(t, kind);
  if (r.err) return base::Fail(*r.err);
  if (r.win) return std::optional<panes::Window>(*r.win);
  if (kind == LookupKind::session) return std::optional<panes::Window>();
  return base::Fail(cantFind("window", t));
}

std::optional<panes::WindowTarget> TargetResolver::hostTarget(std::string_view t, LookupKind kind) {
  if (kind == LookupKind::session) return std::nullopt;
  panes::WindowTarget out;
  if (t.empty() || (kind == LookupKind::pane && t == "0")) {
    // The caller's window as ownWindow() and current() look for it, else the session's current.
    if (auto index = base::ParseInt(env_("TANDREL_WINDOW"))) out.Index = *index;
    if (std::string pane = env_("TMUX_PANE"); !pane.empty() && pane[0] == '%') out.PaneID = pane;
    return out;
  }
  if (isIndex(t)) {
    out.Index = *base::ParseInt(t);
    return out;
  }
  if (t[0] == '%') {
    out.PaneID = std::string(t);
    return out;
  }
  return std::nullopt;
}

base::Result<FormatScope> TargetResolver::targetCanFail(const CommandArgs& a) {
  FindResult r = find(a.value('t'), LookupKind::pane);
  if (r.err) {
    if (r.err->Message().starts_with("no server")) return base::Fail(*r.err);
    if (r.session && !r.win) r.win = sessionCurrent();
  }
  if (r.session) return view_.scope(r.win);
  FormatScope ctx = view_.scope(nullptr);
  ctx.noSess = true;
  return ctx;
}

}  // namespace halvorn::shims
