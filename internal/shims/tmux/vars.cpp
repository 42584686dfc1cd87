#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/env.h"
#include "paths/paths.h"
#include "shims/strftime.h"
#include "shims/system.h"
#include "shims/tmux/variables.h"
#include "vpath/vpath.h"

namespace halvorn::shims {
namespace {

// Which context a variable needs; without it the variable is not found.
enum class Family {
  constant,  // always
  plain,     // as its function decides
  session,   // the context names the session
  window,    // the context has a window
  screen,    // the context has a window whose screen can be read
  client,    // the context has a client
};

using Value = std::optional<std::string>;
using ValueFn = Value (*)(Variables& v, FormatScope& c);

struct VarDef {
  std::string_view name;
  Family fam;
  std::string_view fixed;  // the value when `fn` is null
  ValueFn fn = nullptr;
};

const panes::Window& win(FormatScope& c) { return *c.win->w; }
const panes::Screen& scr(FormatScope& c) { return *c.win->scr(); }
const panes::ClientInfo& client(FormatScope& c) { return *c.client; }
std::string num(int64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "1" : "0"; }
std::string unixText(base::SysTime t) { return num(unixSeconds(t)); }

Value edgeFlag(Variables& v, FormatScope& c, bool last) {
  if (!c.win) return std::nullopt;
  auto vis = v.view().visible();
  if (!vis || vis->empty()) return "0";
  const panes::Window* edge = last ? vis->back() : vis->front();
  return flag(edge->Index == win(c).Index);
}

constexpr VarDef kVariables[] = {
    {"version", Family::constant, "3.4"},
    {"uid", Family::constant, "1000"},

    {"pid", Family::plain, "",
     [](Variables&, FormatScope&) -> Value { return num(base::OwnPID()); }},
    {"host", Family::plain, "",
     [](Variables& v, FormatScope&) -> Value { return v.view().hostname(); }},
    {"host_short", Family::plain, "",
     [](Variables& v, FormatScope&) -> Value {
       std::string h = v.view().hostname();
       return h.substr(0, h.find('.'));
     }},
    {"socket_path", Family::plain, "",
     [](Variables& v, FormatScope&) -> Value { return v.view().socketPath(); }},
    {"start_time", Family::plain, "",
     [](Variables& v, FormatScope&) -> Value { return v.view().sessionCreated(v.now()); }},
    {"user", Family::plain, "", [](Variables&, FormatScope&) -> Value { return userName(); }},
    {"window_start_flag", Family::plain, "",
     [](Variables& v, FormatScope& c) { return edgeFlag(v, c, false); }},
    {"window_end_flag", Family::plain, "",
     [](Variables& v, FormatScope& c) { return edgeFlag(v, c, true); }},
    {"pane_title", Family::plain, "",
     [](Variables& v, FormatScope& c) -> Value {
       if (!c.win) return std::nullopt;
       return win(c).Title.empty() ? v.view().hostname() : win(c).Title;
     }},
    {"active_window_index", Family::plain, "",
     [](Variables& v, FormatScope& c) -> Value {
       const panes::Window* cur = c.noSess ? nullptr : v.targets().current();
       if (!cur) return std::nullopt;
       return num(cur->Index);
     }},

    {"session_name", Family::session, "tandrel"},
    {"session_id", Family::session, "$0"},
    {"session_grouped", Family::session, "0"},
    {"session_group", Family::session, ""},
    {"session_format", Family::session, "1"},
    {"session_windows", Family::session, "",
     [](Variables& v, FormatScope&) -> Value {
       auto vis = v.view().visible();
       return num(vis ? static_cast<int64_t>(vis->size()) : 0);
     }},
    {"session_attached", Family::session, "",
     [](Variables& v, FormatScope&) -> Value {
       auto cls = v.view().clients();
       return num(cls ? static_cast<int64_t>(cls->size()) : 0);
     }},
    {"session_many_attached", Family::session, "",
     [](Variables& v, FormatScope&) -> Value {
       auto cls = v.view().clients();
       return flag(cls && cls->size() >= 2);
     }},
    {"session_created", Family::session, "",
     [](Variables& v, FormatScope&) -> Value { return v.view().sessionCreated(v.now()); }},
    {"session_activity", Family::session, "",
     [](Variables& v, FormatScope&) -> Value { return v.view().sessionCreated(v.now()); }},
    {"session_path", Family::session, "",
     [](Variables&, FormatScope&) -> Value { return vpath::Default().MustVirtual(paths::Home()); }},

    {"window_index", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Index); }},
    {"window_id", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return win(c).ID; }},
    {"window_name", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return win(c).Name; }},
    {"window_width", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Width); }},
    {"pane_width", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Width); }},
    {"window_height", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Height); }},
    {"pane_height", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Height); }},
    {"window_active", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return flag(win(c).Active); }},
    {"window_flags", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return win(c).Active ? "*" : ""; }},
    {"window_raw_flags", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return win(c).Active ? "*" : ""; }},
    {"window_layout", Family::window, "",
     [](Variables&, FormatScope& c) -> Value {
       return windowLayout(win(c).Width, win(c).Height, win(c).PaneID);
     }},
    {"window_visible_layout", Family::window, "",
     [](Variables&, FormatScope& c) -> Value {
       return windowLayout(win(c).Width, win(c).Height, win(c).PaneID);
     }},
    {"window_activity", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return unixText(win(c).StartedAt); }},
    {"pane_id", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return win(c).PaneID; }},
    {"pane_tty", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return win(c).TTY; }},
    {"pane_pid", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).PID); }},
    {"pane_current_command", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return c.win->command(); }},
    {"pane_current_path", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return vpath::Default().MustVirtual(win(c).Cwd); }},
    {"pane_right", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Width - 1); }},
    {"pane_bottom", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return num(win(c).Height - 1); }},
    {"pane_dead", Family::window, "",
     [](Variables&, FormatScope& c) -> Value { return flag(!win(c).Alive); }},
    {"pane_dead_status", Family::window, "",
     [](Variables&, FormatScope& c) -> Value {
       const panes::Window& w = win(c);
       return !w.Alive && w.ExitCode ? num(*w.ExitCode) : "";
     }},
    {"window_zoomed_flag", Family::window, "0"},
    {"window_last_flag", Family::window, "0"},
    {"window_bell_flag", Family::window, "0"},
    {"window_activity_flag", Family::window, "0"},
    {"window_silence_flag", Family::window, "0"},
    {"window_linked", Family::window, "0"},
    {"window_marked_flag", Family::window, "0"},
    {"pane_index", Family::window, "0"},
    {"pane_last", Family::window, "0"},
    {"pane_left", Family::window, "0"},
    {"pane_top", Family::window, "0"},
    {"pane_in_mode", Family::window, "0"},
    {"pane_marked", Family::window, "0"},
    {"pane_marked_set", Family::window, "0"},
    {"pane_input_off", Family::window, "0"},
    {"pane_pipe", Family::window, "0"},
    {"pane_synchronized", Family::window, "0"},
    {"pane_unseen_changes", Family::window, "0"},
    {"history_size", Family::window, "0"},
    {"history_bytes", Family::window, "0"},
    {"window_panes", Family::window, "1"},
    {"window_format", Family::window, "1"},
    {"pane_active", Family::window, "1"},
    {"pane_at_left", Family::window, "1"},
    {"pane_at_right", Family::window, "1"},
    {"pane_at_top", Family::window, "1"},
    {"pane_at_bottom", Family::window, "1"},
    {"pane_format", Family::window, "1"},
    {"history_limit", Family::window, "10000"},
    {"pane_path", Family::window, ""},
    {"pane_start_command", Family::window, ""},
    {"pane_start_path", Family::window, ""},
    {"pane_dead_signal", Family::window, ""},
    {"pane_dead_time", Family::window, ""},
    {"pane_mode", Family::window, ""},
    {"scroll_position", Family::window, ""},

    {"alternate_on", Family::screen, "",
     [](Variables&, FormatScope& c) -> Value { return flag(scr(c).AltScreen); }},
    {"cursor_flag", Family::screen, "",
     [](Variables&, FormatScope& c) -> Value { return flag(scr(c).CursorVisible); }},
    {"cursor_x", Family::screen, "",
     [](Variables&, FormatScope& c) -> Value { return num(scr(c).CursorX); }},
    {"cursor_y", Family::screen, "",
     [](Variables&, FormatScope& c) -> Value { return num(scr(c).CursorY); }},
    {"scroll_region_upper", Family::screen, "0"},
    {"scroll_region_lower", Family::screen, "",
     [](Variables&, FormatScope& c) -> Value { return num(scr(c).Height - 1); }},
    {"insert_flag", Family::screen, "0"},
    {"keypad_flag", Family::screen, "0"},
    {"keypad_cursor_flag", Family::screen, "0"},
    {"origin_flag", Family::screen, "0"},
    {"mouse_any_flag", Family::screen, "0"},
    {"mouse_standard_flag", Family::screen, "0"},
    {"mouse_sgr_flag", Family::screen, "0"},
    {"wrap_flag", Family::screen, "1"},

    {"client_name", Family::client, "",
     [](Variables&,
        FormatScope& c) -> Value { return client(c).TTY.empty() ? client(c).ID : client(c).TTY; }},
    {"client_tty", Family::client, "",
     [](Variables&,
        FormatScope& c) -> Value { return client(c).TTY.empty() ? client(c).ID : client(c).TTY; }},
    {"client_width", Family::client, "",
     [](Variables&, FormatScope& c) -> Value { return num(client(c).Cols); }},
    {"client_height", Family::client, "",
     [](Variables&, FormatScope& c) -> Value { return num(client(c).Rows); }},
    {"client_flags", Family::client, "",
     [](Variables&, FormatScope& c) -> Value { return client(c).Flags; }},
    {"client_session", Family::client, "",
     [](Variables&, FormatScope& c)
         -> Value { return client(c).Session.empty() ? "tandrel" : client(c).Session; }},
    {"client_activity", Family::client, "",
     [](Variables&, FormatScope& c) -> Value { return unixText(client(c).Activity); }},
    {"client_created", Family::client, "",
     [](Variables&, FormatScope& c) -> Value { return unixText(client(c).Activity); }},
    {"client_user", Family::client, "",
     [](Variables&, FormatScope&) -> Value { return userName(); }},
    {"client_readonly", Family::client, "",
     [](Variables&, FormatScope& c)
         -> Value { return flag(client(c).Flags.find("read-only") != std::string::npos); }},
    {"client_termname", Family::client, "xterm-256color"},
    {"client_uid", Family::client, "1000"},
    {"client_key_table", Family::client, "root"},
    {"client_utf8", Family::client, "1"},
    {"client_pid", Family::client, "0"},
    {"client_control_mode", Family::client, "0"},
    {"client_prefix", Family::client, "0"},
    {"client_written", Family::client, "0"},
    {"client_discarded", Family::client, "0"},
    {"client_cell_width", Family::client, "0"},
    {"client_cell_height", Family::client, "0"},
    {"client_last_session", Family::client, ""},
    {"client_termtype", Family::client, ""},
    {"client_termfeatures", Family::client, ""},
};

// The table in name order, for lookups by name and the walk by name.
const std::vector<const VarDef*>& sortedVariables() {
  static const std::vector<const VarDef*> sorted = [] {
    std::vector<const VarDef*> v;
    for (const VarDef& d : kVariables) v.push_back(&d);
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return v;
  }();
  return sorted;
}

const VarDef* findVariable(std::string_view name) {
  const auto& v = sortedVariables();
  auto it = std::lower_bound(v.begin(), v.end(), name,
                             [](const VarDef* d, std::string_view n) { return d->name < n; });
  return it != v.end() && (*it)->name == name ? *it : nullptr;
}

bool exists(const VarDef& d, FormatScope& c) {
  switch (d.fam) {
    case Family::constant:
    case Family::plain:
      return true;
    case Family::session:
      return !c.noSess;
    case Family::window:
      return c.win != nullptr;
    case Family::screen:
      return c.win && c.win->scr();
    case Family::client:
      return c.client.has_value();
  }
  return false;
}

}  // namespace

std::span<const std::string_view> formatVariableNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const VarDef* d : sortedVariables()) n.push_back(d->name);
    return n;
  }();
  return names;
}

std::optional<std::string> Variables::lookup(std::string_view name, FormatScope& ctx) {
  if (const VarDef* d = findVariable(name)) {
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
    const OptionMaps& s = options_.maps();
    if (!ctx.noSess) {
      if (auto it = s.Session.find(key); it != s.Session.end()) return it->second;
    }
    if (auto it = s.Global.find(key); it != s.Global.end()) return it->second;
    return std::nullopt;
  }
  if (auto d = optionDefault(name)) return std::string(*d);
  return std::nullopt;
}

std::vector<FormatScope> Variables::windowScopes(const FormatScope& scope) {
  std::vector<FormatScope> each;
  auto vis = view_.visible();
  if (!vis) return each;
  for (const panes::Window* w : *vis) {
    FormatScope s = view_.scope(w);
    s.client = scope.client;
    each.push_back(std::move(s));
  }
  return each;
}

std::vector<FormatScope> Variables::clientScopes(const FormatScope& scope) {
  std::vector<FormatScope> each;
  auto cls = view_.clients();
  if (!cls) return each;
  for (const panes::ClientInfo& cl : *cls) {
    FormatScope s = scope;
    s.client = cl;
    each.push_back(std::move(s));
  }
  return each;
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
