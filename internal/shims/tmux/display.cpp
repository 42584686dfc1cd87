// The read-only commands: display-message and the four list commands, with the -f filter they
// share.
#include "shims/strftime.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/targets.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kDisplayFormat =
    "[#{session_name}] #{window_index}:#{window_name}, current pane #{pane_index} - "
    "(%H:%M %d-%b-%y)";
constexpr std::string_view kWindowsFormat =
    "#{window_index}: #{window_name}#{window_raw_flags} (#{window_panes} panes) "
    "[#{window_width}x#{window_height}] [layout #{window_layout}] "
    "#{window_id}#{?window_active, (active),}";
constexpr std::string_view kPaneIndexPrefix = "#{pane_index}: ";
constexpr std::string_view kPanesRemainder =
    "[#{pane_width}x#{pane_height}] [history #{history_size}/#{history_limit}, "
    "#{history_bytes} bytes] #{pane_id}#{?pane_active, (active),}#{?pane_dead, (dead),}";
constexpr std::string_view kClientsFormat =
    "#{client_name}: #{session_name} [#{client_width}x#{client_height} #{client_termname}] "
    "#{?client_flags,(,}#{client_flags}#{?client_flags,),}";
constexpr std::string_view kSessionsFormat =
    "#{session_name}: #{session_windows} windows (created #{t:session_created})"
    "#{?session_attached, (attached),}";

// The -F value when given, else `fallback`.
std::string formatOf(const CommandArgs& a, std::string fallback) {
  return a.has('F') ? a.value('F') : std::move(fallback);
}

// Whether an item passes the command's -f filter in `ctx`.
bool filterOK(CommandContext& r, const CommandArgs& a, FormatScope& ctx) {
  if (!a.has('f')) return true;
  const std::string v = r.formats.expand(a.value('f'), ctx);
  // Compared by size and character: g++ 12 at -O3 reports a false uninitialised read in the
  // inlined string comparison here.
  return !v.empty() && !(v.size() == 1 && v[0] == '0');
}

void printItem(CommandContext& r, const CommandArgs& a, const std::string& format,
               FormatScope ctx) {
  if (filterOK(r, a, ctx)) r.println(r.formats.expand(format, ctx));
}

// Whether a client belongs to the session a list-clients -t names.
bool clientInSession(const panes::ClientInfo& c, std::string_view target) {
  if (target.starts_with('=')) target.remove_prefix(1);
  std::string_view s = target.substr(0, target.find(':'));
  if (s.size() >= kViewerPrefix.size() && s.starts_with(kViewerPrefix)) return c.Session == s;
  return c.Session.empty() || c.Session == kSessionName;
}

}  // namespace

base::Status cmdDisplay(CommandContext& r, const CommandArgs& a) {
  auto ctx = r.targets.targetCanFail(a);
  if (!ctx) return base::Fail(ctx.error());
  if (a.has('c')) {
    auto c = r.view.findClient(a.value('c'));
    if (!c) return base::Fail(c.error());
    ctx->client = std::move(*c);
  }
  if (a.has('a')) {
    for (std::string_view name : formatVariableNames()) {
      if (auto v = r.vars.lookup(name, *ctx)) r.println(std::string(name) + "=" + *v);
    }
    return {};
  }
  std::string format = a.has('F')       ? a.value('F')
                       : a.args.empty() ? std::string(kDisplayFormat)
                                        : a.args.front();
  if (!a.has('p')) return {};
  if (a.has('l')) {
    r.println(format);
    return {};
  }
  if (auto now = localTime(r.now())) format = strftime(format, *now);
  r.println(r.formats.expand(format, *ctx));
  return {};
}

base::Status cmdListWindows(CommandContext& r, const CommandArgs& a) {
  if (!a.has('a')) {
    if (FindResult f = r.targets.find(a.value('t'), LookupKind::session); f.err) {
      return base::Fail(*f.err);
    }
  }
  auto vis = r.view.visible();
  if (!vis) return base::Fail(vis.error());
  std::string fallback(kWindowsFormat);
  if (a.has('a')) fallback = "#{session_name}:" + fallback;
  std::string format = formatOf(a, fallback);
  for (const panes::Window* w : *vis) printItem(r, a, format, r.view.scope(w));
  return {};
}

base::Status cmdListPanes(CommandContext& r, const CommandArgs& a) {
  std::string fallback;
  std::vector<const panes::Window*> items;
  std::optional<panes::Window> one;
  if (a.has('a') || a.has('s')) {
    if (!a.has('a')) {
      if (FindResult f = r.targets.find(a.value('t'), LookupKind::session); f.err) {
        return base::Fail(*f.err);
      }
    }
    auto vis = r.view.visible();
    if (!vis) return base::Fail(vis.error());
    items.assign(vis->begin(), vis->end());
    fallback = a.has('a') ? "#{session_name}:#{window_index}.#{pane_index}: "
                          : "#{window_index}.#{pane_index}: ";
  } else {
    auto w = r.targets.target(a, LookupKind::window);
    if (!w) return base::Fail(w.error());
    one = std::move(**w);
    items.push_back(&*one);
    fallback = kPaneIndexPrefix;
  }
  std::string format = formatOf(a, fallback + std::string(kPanesRemainder));
  for (const panes::Window* w : items) printItem(r, a, format, r.view.scope(w));
  return {};
}

base::Status cmdListClients(CommandContext& r, const CommandArgs& a) {
  std::string t = a.value('t');
  if (a.has('t')) {
    if (FindResult f = r.targets.find(t, LookupKind::session); f.err) return base::Fail(*f.err);
  }
  auto list = r.view.clients();
  if (!list) return base::Fail(list.error());
  std::vector<panes::ClientInfo> cls(list->begin(), list->end());
  auto wins = r.view.all();
  std::string format = formatOf(a, std::string(kClientsFormat));
  for (const panes::ClientInfo& c : cls) {
    if (a.has('t') && !clientInSession(c, t)) continue;
    const panes::Window* w = nullptr;
    if (wins) {
      for (const panes::Window& candidate : *wins) {
        if (candidate.Index == c.Window) w = &candidate;
      }
    }
    FormatScope ctx = r.view.scope(w);
    ctx.client = c;
    printItem(r, a, format, std::move(ctx));
  }
  return {};
}

base::Status cmdListSessions(CommandContext& r, const CommandArgs& a) {
  if (auto wins = r.view.all(); !wins) return base::Fail(wins.error());
  printItem(r, a, formatOf(a, std::string(kSessionsFormat)),
            r.view.scope(r.targets.sessionCurrent()));
  return {};
}

}  // namespace halvorn::shims
