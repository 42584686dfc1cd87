// new-window, new-session and attach-session, and the pane-host request for a new window: the
// shell, the command line, the name, the folder and the environment.
#include "base/strings.h"
#include "paths/paths.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/parts.h"
#include "shims/tmux/platform.h"
#include "shims/tmux/targets.h"
#include "vpath/vpath.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kNewWindowFormat = "#{session_name}:#{window_index}.#{pane_index}";
constexpr std::string_view kNewSessionFormat = "#{session_name}:";
// The variables that tie a program to the window it runs in; a new window gets its own.
constexpr std::string_view kWindowVariables[] = {"TMUX", "TMUX_PANE", "TANDREL_WINDOW"};

// The last path element without its extension; "\" separates too, on every platform.
std::string programName(std::string_view path) {
  std::string last = paths::Base(path, paths::Style::kWindows);
  if (size_t dot = last.rfind('.'); dot != std::string::npos) last.resize(dot);
  return last;
}

bool windowVariable(std::string_view item) {
  std::string name = base::ToUpperASCII(item.substr(0, item.find('=')));
  return std::find(std::begin(kWindowVariables), std::end(kWindowVariables), name) !=
         std::end(kWindowVariables);
}

// Whether new-window -t names a session other than the emulated one.
bool foreignSession(std::string_view t, std::string_view s) {
  if (s.empty() || s.starts_with('@') || s.starts_with('%')) return false;
  if (s.starts_with('=')) s.remove_prefix(1);
  if (s == kSessionName || s == "$0" || s.starts_with(kViewerPrefix)) return false;
  if (!s.empty() && s.size() < kSessionName.size() && kSessionName.starts_with(s)) return false;
  return t.find(':') != std::string_view::npos;
}

// `created`: `w` is NewWindow's record, which always has its Command.
void printCreated(CommandContext& r, const CommandArgs& a, std::string_view fallback,
                  const panes::Window& w, bool created) {
  if (!a.has('P')) return;
  FormatScope ctx = r.view.scope(&w, created);
  std::string format = a.has('F') ? a.value('F') : std::string(fallback);
  r.println(r.formats.expand(format, ctx));
}

int64_t sizeArg(const CommandArgs& a, char flag) {
  return a.has(flag) ? base::ParseInt(a.value(flag)).value_or(0) : 0;
}

// The window the command words, -c and -e describe, named `name` or else after its program.
base::Result<panes::NewWindowRequest> newWindowRequest(CommandContext& r, const CommandArgs& a,
                                                       std::string name) {
  panes::NewWindowRequest req;
  if (a.args.size() > 1) {
    req.Argv = a.args;
  } else {
    auto shell = shellPath(r.env);
    if (!shell) return base::Fail(shell.error());
    if (a.args.size() == 1) {
      req.Argv = {*shell, "-c", a.args.front()};
    } else {
      req.Argv = {*shell, "--login", "-i"};
      if (name.empty()) name = programName(*shell);
    }
  }
  if (name.empty()) name = firstWord(a.args.front());
  req.Name = std::move(name);
  req.Cwd = paths::Home();
  if (std::string dir = a.value('c'); !dir.empty()) {
    auto real = vpath::Default().ToReal(dir);
    req.Cwd = real ? *real : dir;
  }
  for (std::string& item : r.environment()) {
    if (!windowVariable(item)) req.Env.push_back(std::move(item));
  }
  if (auto it = a.flags.find('e'); it != a.flags.end()) {
    // SetEnv lets TMUX through; the same items at the end of Env serve a pane host that reads
    // only Env, and one that reads both replaces them.
    req.SetEnv = it->second;
    req.Env.insert(req.Env.end(), it->second.begin(), it->second.end());
  }
  return req;
}

}  // namespace

std::string firstWord(std::string_view command) {
  std::string_view word = base::TrimSpace(command);
  size_t end = word.find_first_of(" \t\n\r\v\f");
  word = word.substr(0, end);
  return programName(word.empty() ? "bash" : word);
}

base::Result<std::string> shellPath(const paths::EnvLookup& env) {
  std::string chosen = env("TANDREL_GIT_BASH");
  if (isAbsolutePath(chosen) && isExecutableFile(chosen)) return chosen;
  for (const std::string& candidate : shellCandidates(env("PATH"))) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return base::Fail(tmuxError("bash not found"));
}

base::Status cmdNewWindow(CommandContext& r, const CommandArgs& a) {
  if (!r.view.client()) return base::Fail(r.view.noServer());
  std::string t = a.value('t');
  std::string s = t.substr(0, t.find(':'));
  if (foreignSession(t, s)) return base::Fail(tmuxError("can't find session: " + s));
  auto req = newWindowRequest(r, a, a.value('n'));
  if (!req) return base::Fail(tmuxError("create window failed: " + req.error().Message()));
  auto w = r.view.client()->NewWindow(*req);
  if (!w) return base::Fail(tmuxError("create window failed: " + w.error().Message()));
  if (!a.has('d')) (void)r.view.client()->SelectWindow(w->Index);
  r.view.invalidate();
  printCreated(r, a, kNewWindowFormat, *w, true);
  return {};
}

base::Status cmdNewSession(CommandContext& r, const CommandArgs& a) {
  auto wins = r.view.all();
  if (!wins) return base::Fail(wins.error());
  // Attaching from inside a window would show one window within another (or within itself,
  // looping on its own output); refused before anything is made, as tmux refuses.
  if (!a.has('d') && ownWindow(r)) return base::Fail(nestedError());
  std::string s = a.value('s');
  std::optional<panes::Window> result;
  bool created = false;
  bool scratch = !(s.empty() || s == kSessionName);
  if (!scratch) {
    if (!wins->empty() && s == kSessionName && !a.has('A')) {
      return base::Fail(tmuxError("duplicate session: tandrel"));
    }
    if (const panes::Window* cur = r.targets.sessionCurrent()) result = *cur;
  } else {
    for (const panes::Window& w : *wins) {
      if (carriesScratch(w, s)) result = w;
    }
    if (result && !a.has('A')) return base::Fail(tmuxError("duplicate session: " + s));
  }
  if (!result) {
    auto req = newWindowRequest(r, a, a.value('n'));
    if (!req) return base::Fail(tmuxError("create session failed: " + req.error().Message()));
    if (scratch) req->Options[std::string(kScratchOption)] = s;
    req->Cols = sizeArg(a, 'x');
    req->Rows = sizeArg(a, 'y');
    auto w = r.view.client()->NewWindow(*req);
    if (!w) return base::Fail(tmuxError("create session failed: " + w.error().Message()));
    r.view.invalidate();
    result = std::move(*w);
    created = true;
  }
  printCreated(r, a, kNewSessionFormat, *result, created);
  if (!a.has('d')) r.attachTo = result->Index;
  return {};
}

base::Status cmdAttach(CommandContext& r, const CommandArgs& a) {
  std::string t = a.value('t');
  FindResult f = r.targets.find(t, LookupKind::session);
  if (f.err) return base::Fail(*f.err);
  std::optional<panes::Window> w;
  if (t.find(':') != std::string::npos || t.starts_with('@') || t.starts_with('%')) {
    auto found = r.targets.target(a, LookupKind::window);
    if (!found) return base::Fail(found.error());
    w = std::move(*found);
  } else if (f.win) {
    w = *f.win;
  }
  if (!w) return base::Fail(tmuxError("no sessions"));
  r.attachTo = w->Index;
  r.attachRO = a.has('r');
  return {};
}

}  // namespace halvorn::shims
