// The handlers of the emulated tmux commands, one per registry row (set-option and
// set-window-option share one, as do show-options and show-window-options). Each is defined in
// the file of its command family (tmux_display, tmux_capture, tmux_keys, tmux_buffers,
// tmux_options, tmux_windows, tmux_new, tmux_attach).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "shims/tmux/run.h"

namespace halvorn::shims {

base::Status cmdDisplay(tmuxRun& r, const cmdArgs& a);
base::Status cmdListWindows(tmuxRun& r, const cmdArgs& a);
base::Status cmdListPanes(tmuxRun& r, const cmdArgs& a);
base::Status cmdListClients(tmuxRun& r, const cmdArgs& a);
base::Status cmdListSessions(tmuxRun& r, const cmdArgs& a);
base::Status cmdCapture(tmuxRun& r, const cmdArgs& a);
base::Status cmdSendKeys(tmuxRun& r, const cmdArgs& a);
base::Status cmdLoadBuffer(tmuxRun& r, const cmdArgs& a);
base::Status cmdSetBuffer(tmuxRun& r, const cmdArgs& a);
base::Status cmdPasteBuffer(tmuxRun& r, const cmdArgs& a);
base::Status cmdDeleteBuffer(tmuxRun& r, const cmdArgs& a);
base::Status cmdSetOption(tmuxRun& r, const cmdArgs& a);
base::Status cmdShowOptions(tmuxRun& r, const cmdArgs& a);
base::Status cmdSelectWindow(tmuxRun& r, const cmdArgs& a);
base::Status cmdKillWindow(tmuxRun& r, const cmdArgs& a);
base::Status cmdKillSession(tmuxRun& r, const cmdArgs& a);
base::Status cmdHasSession(tmuxRun& r, const cmdArgs& a);
base::Status cmdResizeWindow(tmuxRun& r, const cmdArgs& a);
base::Status cmdRefreshClient(tmuxRun& r, const cmdArgs& a);
base::Status cmdNewWindow(tmuxRun& r, const cmdArgs& a);
base::Status cmdNewSession(tmuxRun& r, const cmdArgs& a);
base::Status cmdAttach(tmuxRun& r, const cmdArgs& a);
base::Status cmdStartServer(tmuxRun& r, const cmdArgs& a);

// Where an option command with `name` reads and writes.
optScope optionScope(const cmdArgs& a, std::string_view name);

// The interactive attach to window `index` after every command succeeded; its exit status.
int attach(tmuxRun& r, int64_t index, bool readOnly);

}  // namespace halvorn::shims
