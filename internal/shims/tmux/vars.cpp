#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "paths/paths.h"
#include "shims/strftime.h"
#include "shims/system.h"
#include "shims/tmux/run.h"
#include "vpath/vpath.h"

namespace halvorn::shims {
namespace {

// Which context a variable needs; without it the variable is not found.
enum class family {
  constant,  // always
  plain,     // as its function decides
  session,   // the context names the session
  window,    // the context has a window
  screen,    // the context has a window whose screen can be read
  client,    // the context has a client
};

using value = std::optional<std::string>;
using valueFn = value (*)(tmuxRun& r, fmtCtx& c);

struct varDef {
  std::string_view name;
  family fam;
  std::string_view fixed;  // the value when `fn` is null
  valueFn fn = nullptr;
};

const panes::Window& win(fmtCtx& c) { return *c.win->w; }
const panes::Screen& scr(fmtCtx& c) { return *c.win->scr(); }
const panes::ClientInfo& client(fmtCtx& c) { return *c.client; }
std::string num(int64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "1" : "0"; }
std::string unixText(base::SysTime t) { return num(unixSeconds(t)); }

value edgeFlag(tmuxRun& r, fmtCtx& c, bool last) {
  if (!c.win) return std::nullopt;
  auto vis = r.visible();
  if (!vis || vis->empty()) return "0";
  const panes::Window* edge = last ? vis->back() : vis->front();
  return flag(edge->Index == win(c).Index);
}

constexpr varDef kVariables[] = {
    {"version", family::constant, "3.4"},
    {"uid", family::constant, "1000"},

    {"pid", family::plain, "", [](tmuxRun&, fmtCtx&) -> value { return num(processID()); }},
    {"host", family::plain, "", [](tmuxRun& r, fmtCtx&) -> value { return r.hostname(); }},
    {"host_short", family::plain, "",
     [](tmuxRun& r, fmtCtx&) -> value {
       std::string h = r.hostname();
       return h.substr(0, h.find('.'));
     }},
    {"socket_path", family::plain, "", [](tmuxRun& r, fmtCtx&) -> value { return r.socketPath(); }},
    {"start_time", family::plain, "",
     [](tmuxRun& r, fmtCtx&) -> value { return r.sessionCreated(); }},
    {"user", family::plain, "", [](tmuxRun&, fmtCtx&) -> value { return userName(); }},
    {"window_start_flag", family::plain, "",
     [](tmuxRun& r, fmtCtx& c) { return edgeFlag(r, c, false); }},
    {"window_end_flag", family::plain, "",
     [](tmuxRun& r, fmtCtx& c) { return edgeFlag(r, c, true); }},
    {"pane_title", family::plain, "",
     [](tmuxRun& r, fmtCtx& c) -> value {
       if (!c.win) return std::nullopt;
       return win(c).Title.empty() ? r.hostname() : win(c).Title;
     }},
    {"active_window_index", family::plain, "",
     [](tmuxRun& r, fmtCtx& c) -> value {
       const panes::Window* cur = c.noSess ? nullptr : r.current();
       if (!cur) return std::nullopt;
       return num(cur->Index);
     }},

    {"session_name", family::session, "tandrel"},
    {"session_id", family::session, "$0"},
    {"session_grouped", family::session, "0"},
    {"session_group", family::session, ""},
    {"session_format", family::session, "1"},
    {"session_windows", family::session, "",
     [](tmuxRun& r, fmtCtx&) -> value {
       auto vis = r.visible();
       return num(vis ? static_cast<int64_t>(vis->size()) : 0);
     }},
    {"session_attached", family::session, "",
     [](tmuxRun& r, fmtCtx&) -> value {
       auto cls = r.clients();
       return num(cls ? static_cast<int64_t>(cls->size()) : 0);
     }},
    {"session_many_attached", family::session, "",
     [](tmuxRun& r, fmtCtx&) -> value {
       auto cls = r.clients();
       return flag(cls && cls->size() >= 2);
     }},
    {"session_created", family::session, "",
     [](tmuxRun& r, fmtCtx&) -> value { return r.sessionCreated(); }},
    {"session_activity", family::session, "",
     [](tmuxRun& r, fmtCtx&) -> value { return r.sessionCreated(); }},
    {"session_path", family::session, "",
     [](tmuxRun&, fmtCtx&) -> value { return vpath::Default().MustVirtual(paths::Home()); }},

    {"window_index", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Index); }},
    {"window_id", family::window, "", [](tmuxRun&, fmtCtx& c) -> value { return win(c).ID; }},
    {"window_name", family::window, "", [](tmuxRun&, fmtCtx& c) -> value { return win(c).Name; }},
    {"window_width", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Width); }},
    {"pane_width", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Width); }},
    {"window_height", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Height); }},
    {"pane_height", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Height); }},
    {"window_active", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return flag(win(c).Active); }},
    {"window_flags", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return win(c).Active ? "*" : ""; }},
    {"window_raw_flags", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return win(c).Active ? "*" : ""; }},
    {"window_layout", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value {
       return windowLayout(win(c).Width, win(c).Height, win(c).PaneID);
     }},
    {"window_visible_layout", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value {
       return windowLayout(win(c).Width, win(c).Height, win(c).PaneID);
     }},
    {"window_activity", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return unixText(win(c).StartedAt); }},
    {"pane_id", family::window, "", [](tmuxRun&, fmtCtx& c) -> value { return win(c).PaneID; }},
    {"pane_tty", family::window, "", [](tmuxRun&, fmtCtx& c) -> value { return win(c).TTY; }},
    {"pane_pid", family::window, "", [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).PID); }},
    {"pane_current_command", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return win(c).Command; }},
    {"pane_current_path", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return vpath::Default().MustVirtual(win(c).Cwd); }},
    {"pane_right", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Width - 1); }},
    {"pane_bottom", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(win(c).Height - 1); }},
    {"pane_dead", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value { return flag(!win(c).Alive); }},
    {"pane_dead_status", family::window, "",
     [](tmuxRun&, fmtCtx& c) -> value {
       const panes::Window& w = win(c);
       return !w.Alive && w.ExitCode ? num(*w.ExitCode) : "";
     }},
    {"window_zoomed_flag", family::window, "0"},
    {"window_last_flag", family::window, "0"},
    {"window_bell_flag", family::window, "0"},
    {"window_activity_flag", family::window, "0"},
    {"window_silence_flag", family::window, "0"},
    {"window_linked", family::window, "0"},
    {"window_marked_flag", family::window, "0"},
    {"pane_index", family::window, "0"},
    {"pane_last", family::window, "0"},
    {"pane_left", family::window, "0"},
    {"pane_top", family::window, "0"},
    {"pane_in_mode", family::window, "0"},
    {"pane_marked", family::window, "0"},
    {"pane_marked_set", family::window, "0"},
    {"pane_input_off", family::window, "0"},
    {"pane_pipe", family::window, "0"},
    {"pane_synchronized", family::window, "0"},
    {"pane_unseen_changes", family::window, "0"},
    {"history_size", family::window, "0"},
    {"history_bytes", family::window, "0"},
    {"window_panes", family::window, "1"},
    {"window_format", family::window, "1"},
    {"pane_active", family::window, "1"},
    {"pane_at_left", family::window, "1"},
    {"pane_at_right", family::window, "1"},
    {"pane_at_top", family::window, "1"},
    {"pane_at_bottom", family::window, "1"},
    {"pane_format", family::window, "1"},
    {"history_limit", family::window, "10000"},
    {"pane_path", family::window, ""},
    {"pane_start_command", family::window, ""},
    {"pane_start_path", family::window, ""},
    {"pane_dead_signal", family::window, ""},
    {"pane_dead_time", family::window, ""},
    {"pane_mode", family::window, ""},
    {"scroll_position", family::window, ""},

    {"alternate_on", family::screen, "",
     [](tmuxRun&, fmtCtx& c) -> value { return flag(scr(c).AltScreen); }},
    {"cursor_flag", family::screen, "",
     [](tmuxRun&, fmtCtx& c) -> value { return flag(scr(c).CursorVisible); }},
    {"cursor_x", family::screen, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(scr(c).CursorX); }},
    {"cursor_y", family::screen, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(scr(c).CursorY); }},
    {"scroll_region_upper", family::screen, "0"},
    {"scroll_region_lower", family::screen, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(scr(c).Height - 1); }},
    {"insert_flag", family::screen, "0"},
    {"keypad_flag", family::screen, "0"},
    {"keypad_cursor_flag", family::screen, "0"},
    {"origin_flag", family::screen, "0"},
    {"mouse_any_flag", family::screen, "0"},
    {"mouse_standard_flag", family::screen, "0"},
    {"mouse_sgr_flag", family::screen, "0"},
    {"wrap_flag", family::screen, "1"},

    {"client_name", family::client, "",
     [](tmuxRun&,
        fmtCtx& c) -> value { return client(c).TTY.empty() ? client(c).ID : client(c).TTY; }},
    {"client_tty", family::client, "",
     [](tmuxRun&,
        fmtCtx& c) -> value { return client(c).TTY.empty() ? client(c).ID : client(c).TTY; }},
    {"client_width", family::client, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(client(c).Cols); }},
    {"client_height", family::client, "",
     [](tmuxRun&, fmtCtx& c) -> value { return num(client(c).Rows); }},
    {"client_flags", family::client, "",
     [](tmuxRun&, fmtCtx& c) -> value { return client(c).Flags; }},
    {"client_session", family::client, "",
     [](tmuxRun&,
        fmtCtx& c) -> value { return client(c).Session.empty() ? "tandrel" : client(c).Session; }},
    {"client_activity", family::client, "",
     [](tmuxRun&, fmtCtx& c) -> value { return unixText(client(c).Activity); }},
    {"client_created", family::client, "",
     [](tmuxRun&, fmtCtx& c) -> value { return unixText(client(c).Activity); }},
    {"client_user", family::client, "", [](tmuxRun&, fmtCtx&) -> value { return userName(); }},
    {"client_readonly", family::client, "",
     [](tmuxRun&, fmtCtx& c)
         -> value { return flag(client(c).Flags.find("read-only") != std::string::npos); }},
    {"client_termname", family::client, "xterm-256color"},
    {"client_uid", family::client, "1000"},
    {"client_key_table", family::client, "root"},
    {"client_utf8", family::client, "1"},
    {"client_pid", family::client, "0"},
    {"client_control_mode", family::client, "0"},
    {"client_prefix", family::client, "0"},
    {"client_written", family::client, "0"},
    {"client_discarded", family::client, "0"},
    {"client_cell_width", family::client, "0"},
    {"client_cell_height", family::client, "0"},
    {"client_last_session", family::client, ""},
    {"client_termtype", family::client, ""},
    {"client_termfeatures", family::client, ""},
};

// The table in name order, for lookups by name and the walk by name.
const std::vector<const varDef*>& sortedVariables() {
  static const std::vector<const varDef*> sorted = [] {
    std::vector<const varDef*> v;
    for (const varDef& d : kVariables) v.push_back(&d);
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return v;
  }();
  return sorted;
}

const varDef* findVariable(std::string_view name) {
  const auto& v = sortedVariables();
  auto it = std::lower_bound(v.begin(), v.end(), name,
                             [](const varDef* d, std::string_view n) { return d->name < n; });
  return it != v.end() && (*it)->name == name ? *it : nullptr;
}

bool exists(const varDef& d, fmtCtx& c) {
  switch (d.fam) {
    case family::constant:
    case family::plain:
      return true;
    case family::session:
      return !c.noSess;
    case family::window:
      return c.win != nullptr;
    case family::screen:
      return c.win && c.win->scr();
    case family::client:
      return c.client.has_value();
  }
  return false;
}

}  // namespace

const panes::Screen* winView::scr() {
  if (screen) return &*screen;
  if (screenErr) return nullptr;
  auto s = r && r->c ? r->c->Screen(w->Index)
                     : base::Result<panes::Screen>(base::Fail(tmuxError("no pane host")));
  if (!s) {
    screenErr = true;
    return nullptr;
  }
  screen = std::move(*s);
  return &*screen;
}

std::span<const std::string_view> formatVariableNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const varDef* d : sortedVariables()) n.push_back(d->name);
    return n;
  }();
  return names;
}

std::optional<std::string> tmuxRun::lookup(std::string_view name, fmtCtx& ctx) {
  if (const varDef* d = findVariable(name)) {
    if (!exists(*d, ctx)) return std::nullopt;
    return d->fn ? d->fn(*this, ctx) : std::string(d->fixed);
  }
  if (name.starts_with("@")) {
    std::string key(name);
    if (ctx.win) {
      if (auto it = ctx.win->w->Options.find(key); it != ctx.win->w->Options.end()) {
        return it->second;
      }
    }
    const optStore& s = optionStore();
    if (!ctx.noSess) {
      if (auto it = s.Session.find(key); it != s.Session.end()) return it->second;
    }
    if (auto it = s.Global.find(key); it != s.Global.end()) return it->second;
    return std::nullopt;
  }
  if (auto d = optionDefault(name)) return std::string(*d);
  return std::nullopt;
}

std::string windowLayout(int64_t width, int64_t height, std::string_view paneID) {
  if (paneID.starts_with("%")) paneID.remove_prefix(1);
  std::string body = fmt::format("{}x{},0,0,{}", width, height, paneID);
  unsigned sum = 0;
  for (unsigned char b : body) {
    sum = ((sum >> 1) | ((sum & 1) << 15)) + b;
    sum &= 0xFFFF;
  }
  return fmt::format("{:x},{}", sum, body);
}

}  // namespace halvorn::shims
