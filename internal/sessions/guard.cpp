#include "sessions/agenttool.h"
#include "sessions/typist.h"

namespace halvorn::sessions {

Typist::Guarded Typist::guard(const PaneTarget& target) {
  const auto windows = panes_.ListBrief();
  const int64_t index = windows ? resolveTarget(*windows, target) : -1;
  if (index < 0) return {-1, "", std::string(kTypeRefusedGone)};
  const panes::Window* w = nullptr;
  for (const auto& candidate : *windows) {
    if (candidate.Index == index) w = &candidate;
  }
  Guarded g{index, w->ID, ""};
  if (target.ExpectWindowID && *target.ExpectWindowID != w->ID) {
    g.Refusal = kTypeRefusedIdentity;
    return g;
  }
  if (target.ExpectWorktree && *target.ExpectWorktree != windowOption(*w, "@worktree")) {
    g.Refusal = kTypeRefusedIdentity;
    return g;
  }
  if (target.ExpectDisplay) {
    const std::string display = windowOption(*w, "@display");
    if (!display.empty() && display != *target.ExpectDisplay &&
        !(target.ExpectDisplayAlt && display == *target.ExpectDisplayAlt)) {
      g.Refusal = kTypeRefusedIdentity;
      return g;
    }
  }
  const bool agent = !ForegroundAgent(index).empty();
  if (target.WantsShell() && agent) g.Refusal = kTypeRefusedAgent;
  if (!target.WantsShell() && !agent) g.Refusal = kTypeRefusedShell;
  return g;
}

std::pair<int64_t, std::string> Typist::GuardTarget(const PaneTarget& target) {
  Guarded g = guard(target);
  return {g.Index, g.Refusal};
}

std::string Typist::ForegroundAgent(int64_t index) {
  const std::vector<panes::Proc> procs = panes_.ProcTable();
  for (bool foregroundOnly : {true, false}) {
    for (const auto& p : procs) {
      if (p.Window != index || (foregroundOnly && !p.Foreground)) continue;
      if (std::string tool = AgentTool(p.Args); !tool.empty()) return tool;
    }
  }
  return "";
}

}  // namespace halvorn::sessions
