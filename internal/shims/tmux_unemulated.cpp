// The commands whose handlers are not written yet answer as tmux does for a command this
// server lacks: the gap marker under the canonical name and "unknown command: NAME". Writing a
// command's file means moving its function from here to there.
#include "shims/tmux_commands.h"

namespace halvorn::shims {
namespace {

base::Status unemulated(const cmdArgs& a) {
  logUnknown("tmux", a.name);
  return base::Fail(tmuxError("unknown command: " + a.name));
}

}  // namespace

base::Status cmdDisplay(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdListWindows(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdListPanes(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdListClients(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdListSessions(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdCapture(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdSendKeys(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdLoadBuffer(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdSetBuffer(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdPasteBuffer(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdDeleteBuffer(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdSetOption(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdShowOptions(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdSelectWindow(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdKillWindow(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdKillSession(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdHasSession(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdResizeWindow(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdRefreshClient(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdNewWindow(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdNewSession(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdAttach(tmuxRun&, const cmdArgs& a) { return unemulated(a); }
base::Status cmdStartServer(tmuxRun&, const cmdArgs& a) { return unemulated(a); }

// Reached only once new-session or attach-session sets attachTo; the attach loop belongs with
// them in the attach command's file.
int attach(tmuxRun& r, int64_t, bool) {
  cmdArgs a;
  a.name = "attach-session";
  r.printErr(unemulated(a).error());
  return 1;
}

}  // namespace halvorn::shims
