#include "sessions/guard.h"

namespace halvorn::sessions {
namespace {

std::string option(const panes::Window& w, const char* name) {
  auto it = w.Options.find(name);
  return it == w.Options.end() ? "" : it->second;
}

}  // namespace

Engine::Guarded Engine::guard(const PaneTarget& target) {
  std::vector<panes::Window> windows;
  base::Status st = withPanes([&](panes::Client& c) -> base::Status {
    auto l = c.List(false);
    if (!l) return base::Fail(l.error());
    windows = std::move(*l);
    return {};
  });
  const int64_t index = st ? resolveTarget(windows, target) : -1;
  if (index < 0) return {-1, "", std::string(kTypeRefusedGone)};
  const panes::Window* w = nullptr;
  for (const auto& candidate : windows) {
    if (candidate.Index == index) w = &candidate;
  }
  Guarded g{index, w->ID, ""};
  if (target.ExpectWindowID && *target.ExpectWindowID != w->ID) {
    g.Refusal = kTypeRefusedIdentity;
    return g;
  }
  if (target.ExpectWorktree && *target.ExpectWorktree != option(*w, "@worktree")) {
    g.Refusal = kTypeRefusedIdentity;
    return g;
  }
  if (target.ExpectDisplay) {
    const std::string display = option(*w, "@display");
    if (!display.empty() && display != *target.ExpectDisplay &&
        !(target.ExpectDisplayAlt && display == *target.ExpectDisplayAlt)) {
      g.Refusal = kTypeRefusedIdentity;
      return g;
    }
  }
  const bool agent = !foregroundAgent(index).empty();
  if (target.WantsShell() && agent) g.Refusal = kTypeRefusedAgent;
  if (!target.WantsShell() && !agent) g.Refusal = kTypeRefusedShell;
  return g;
}

std::pair<int64_t, std::string> Engine::guardTarget(const PaneTarget& target) {
  Guarded g = guard(target);
  return {g.Index, g.Refusal};
}

std::string Engine::foregroundAgent(int64_t index) {
  std::vector<panes::Proc> procs;
  (void)withPanes([&](panes::Client& c) -> base::Status {
    auto t = c.ProcTable();
    if (!t) return base::Fail(t.error());
    procs = std::move(*t);
    return {};
  });
  for (bool foregroundOnly : {true, false}) {
    for (const auto& p : procs) {
      if (p.Window != index || (foregroundOnly && !p.Foreground)) continue;
      if (std::string tool = AgentTool(p.Args); !tool.empty()) return tool;
    }
  }
  return "";
}

}  // namespace halvorn::sessions
