// set-option and show-options over the three places user options live: the pane host's window
// options, and the session and global maps of tmux-options.json.
#include "shims/tmux/commands.h"
#include "shims/tmux/escape.h"

namespace halvorn::shims {
namespace {

bool isUserOption(std::string_view name) { return name.starts_with('@'); }

bool noServerError(const base::Error& e) { return e.Message().starts_with("no server"); }

// The window an option command acts on for `scope` (none allowed outside window scope).
base::Result<const panes::Window*> optTarget(CommandContext& r, const CommandArgs& a,
                                             OptionScope scope) {
  std::string t = a.value('t');
  FindResult f = r.targets.find(t, LookupKind::pane);
  if (f.err && noServerError(*f.err)) return base::Fail(*f.err);
  if (scope == OptionScope::session && !f.session) {
    return base::Fail(tmuxError("no such session: " + t));
  }
  if (scope == OptionScope::window && !f.win) {
    return base::Fail(
        tmuxError(std::string("no such ") + (a.has('p') ? "pane" : "window") + ": " + t));
  }
  return f.win;
}

}  // namespace

OptionScope optionScopeOf(const CommandArgs& a, std::string_view name) {
  if (a.has('g') || a.has('s')) return OptionScope::global;
  if (a.has('w') || a.has('p') || a.name == "set-window-option") return OptionScope::window;
  if (a.name == "show-window-options") return OptionScope::window;
  if (isUserOption(name)) return OptionScope::session;
  return OptionScope::window;
}

base::Status cmdSetOption(CommandContext& r, const CommandArgs& a) {
  const std::string& name = a.args.front();
  bool hasValue = a.args.size() > 1;
  std::string value = hasValue ? a.args[1] : "";
  OptionScope scope = optionScopeOf(a, name);
  bool unset = a.has('u') || a.has('U');
  auto target = optTarget(r, a, scope);
  if (!target) {
    if (a.has('q') && !noServerError(target.error())) return base::Fail(errSilent);
    return base::Fail(target.error());
  }
  if (!isUserOption(name)) return {};
  if (!unset && !hasValue) return base::Fail(tmuxError("empty value"));
  if (hasValue && a.has('F')) {
    FormatScope ctx = r.view.scope(*target);
    value = r.formats.expand(value, ctx);
  }
  if (scope != OptionScope::window) {
    auto st = r.options.change([&](OptionMaps& s) -> base::Status {
      auto& map = scope == OptionScope::session ? s.Session : s.Global;
      auto it = map.find(name);
      if (unset) {
        map.erase(name);
      } else if (a.has('o') && it != map.end()) {
        return base::Fail(tmuxError("already set: " + name));
      } else if (a.has('a') && it != map.end()) {
        it->second += value;
      } else {
        map[name] = value;
      }
      return {};
    });
    if (!st) return base::Fail(tmuxError(st.error().Message()));
    return {};
  }
  int64_t index = (*target)->Index;
  auto cur = r.view.client()->ShowOption(index, name);
  if (!cur) return base::Fail(tmuxError(cur.error().Message()));
  base::Status st;
  if (unset) {
    st = r.view.client()->UnsetOption(index, name);
  } else if (a.has('o') && cur->Set) {
    return base::Fail(tmuxError("already set: " + name));
  } else if (a.has('a') && cur->Set) {
    st = r.view.client()->SetOption(index, name, cur->Value + value);
  } else {
    st = r.view.client()->SetOption(index, name, value);
  }
  if (!st) return base::Fail(tmuxError(st.error().Message()));
  r.view.invalidate();
  return {};
}

base::Status cmdShowOptions(CommandContext& r, const CommandArgs& a) {
  std::string name = a.args.empty() ? "" : a.args.front();
  OptionScope scope = optionScopeOf(a, name.empty() ? "@" : name);
  auto target = optTarget(r, a, scope);
  if (!target) {
    if (a.has('q') && !noServerError(target.error())) return {};
    return base::Fail(target.error());
  }
  const panes::OptionMap empty;
  const panes::OptionMap* map = &empty;
  if (scope == OptionScope::session) map = &r.options.maps().Session;
  if (scope == OptionScope::global) map = &r.options.maps().Global;
  if (scope == OptionScope::window && *target) map = &(*target)->Options;
  auto print = [&](const std::string& n, const std::string& v) {
    r.println(a.has('v') ? v : n + " " + argsEscape(v));
  };
  if (name.empty()) {
    for (const auto& [n, v] : *map) {
      if (isUserOption(n)) print(n, v);
    }
    return {};
  }
  if (isUserOption(name)) {
    if (auto it = map->find(name); it != map->end()) {
      print(name, it->second);
    } else if (!a.has('q')) {
      return base::Fail(tmuxError("invalid option: " + name));
    }
    return {};
  }
  if (auto def = optionDefault(name); def && scope == OptionScope::global) {
    print(name, std::string(*def));
  }
  return {};
}

}  // namespace halvorn::shims
