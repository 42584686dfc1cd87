// set-option and show-options over the three places user options live: the pane host's window
// options, and the session and global maps of tmux-options.json.
#include "shims/tmux/escape.h"
#include "shims/tmux/run.h"
#include "shims/tmux/commands.h"

namespace halvorn::shims {
namespace {

bool isUserOption(std::string_view name) { return name.starts_with('@'); }

bool noServerError(const base::Error& e) { return e.Message().starts_with("no server"); }

}  // namespace

optScope optionScope(const cmdArgs& a, std::string_view name) {
  if (a.has('g') || a.has('s')) return optScope::global;
  if (a.has('w') || a.has('p') || a.name == "set-window-option") return optScope::window;
  if (a.name == "show-window-options") return optScope::window;
  if (isUserOption(name)) return optScope::session;
  return optScope::window;
}

base::Result<const panes::Window*> tmuxRun::optTarget(const cmdArgs& a, optScope scope) {
  std::string t = a.value('t');
  findResult f = find(t, lookupKind::pane);
  if (f.err && noServerError(*f.err)) return base::Fail(*f.err);
  if (scope == optScope::session && !f.session) {
    return base::Fail(tmuxError("no such session: " + t));
  }
  if (scope == optScope::window && !f.win) {
    return base::Fail(
        tmuxError(std::string("no such ") + (a.has('p') ? "pane" : "window") + ": " + t));
  }
  return f.win;
}

base::Status cmdSetOption(tmuxRun& r, const cmdArgs& a) {
  const std::string& name = a.args.front();
  bool hasValue = a.args.size() > 1;
  std::string value = hasValue ? a.args[1] : "";
  optScope scope = optionScope(a, name);
  bool unset = a.has('u') || a.has('U');
  auto target = r.optTarget(a, scope);
  if (!target) {
    if (a.has('q') && !noServerError(target.error())) return base::Fail(errSilent);
    return base::Fail(target.error());
  }
  if (!isUserOption(name)) return {};
  if (!unset && !hasValue) return base::Fail(tmuxError("empty value"));
  if (hasValue && a.has('F')) {
    fmtCtx ctx = r.context(*target);
    value = r.expand1(value, ctx, 0).text;
  }
  if (scope != optScope::window) {
    auto st = r.changeStore([&](optStore& s) -> base::Status {
      auto& map = scope == optScope::session ? s.Session : s.Global;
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
  auto cur = r.c->ShowOption(index, name);
  if (!cur) return base::Fail(tmuxError(cur.error().Message()));
  base::Status st;
  if (unset) {
    st = r.c->UnsetOption(index, name);
  } else if (a.has('o') && cur->Set) {
    return base::Fail(tmuxError("already set: " + name));
  } else if (a.has('a') && cur->Set) {
    st = r.c->SetOption(index, name, cur->Value + value);
  } else {
    st = r.c->SetOption(index, name, value);
  }
  if (!st) return base::Fail(tmuxError(st.error().Message()));
  r.invalidate();
  return {};
}

base::Status cmdShowOptions(tmuxRun& r, const cmdArgs& a) {
  std::string name = a.args.empty() ? "" : a.args.front();
  optScope scope = optionScope(a, name.empty() ? "@" : name);
  auto target = r.optTarget(a, scope);
  if (!target) {
    if (a.has('q') && !noServerError(target.error())) return {};
    return base::Fail(target.error());
  }
  const panes::OptionMap empty;
  const panes::OptionMap* map = &empty;
  if (scope == optScope::session) map = &r.optionStore().Session;
  if (scope == optScope::global) map = &r.optionStore().Global;
  if (scope == optScope::window && *target) map = &(*target)->Options;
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
  if (auto def = optionDefault(name); def && scope == optScope::global) {
    print(name, std::string(*def));
  }
  return {};
}

}  // namespace halvorn::shims
