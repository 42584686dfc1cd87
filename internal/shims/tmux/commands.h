// The handlers of the emulated tmux commands, one per registry row (set-option and
// set-window-option share one, as do show-options and show-window-options). Each is defined in
// the file of its command family (display, capture, keys, buffers, options, window_commands,
// new, attach).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "shims/tmux/command.h"
#include "shims/tmux/context.h"
#include "shims/tmux/options.h"

namespace halvorn::shims {

base::Status cmdDisplay(CommandContext& r, const CommandArgs& a);
base::Status cmdListWindows(CommandContext& r, const CommandArgs& a);
base::Status cmdListPanes(CommandContext& r, const CommandArgs& a);
base::Status cmdListClients(CommandContext& r, const CommandArgs& a);
base::Status cmdListSessions(CommandContext& r, const CommandArgs& a);
base::Status cmdCapture(CommandContext& r, const CommandArgs& a);
base::Status cmdSendKeys(CommandContext& r, const CommandArgs& a);
base::Status cmdLoadBuffer(CommandContext& r, const CommandArgs& a);
base::Status cmdSetBuffer(CommandContext& r, const CommandArgs& a);
base::Status cmdPasteBuffer(CommandContext& r, const CommandArgs& a);
base::Status cmdDeleteBuffer(CommandContext& r, const CommandArgs& a);
base::Status cmdSetOption(CommandContext& r, const CommandArgs& a);
base::Status cmdShowOptions(CommandContext& r, const CommandArgs& a);
base::Status cmdSelectWindow(CommandContext& r, const CommandArgs& a);
base::Status cmdKillWindow(CommandContext& r, const CommandArgs& a);
base::Status cmdKillSession(CommandContext& r, const CommandArgs& a);
base::Status cmdHasSession(CommandContext& r, const CommandArgs& a);
base::Status cmdResizeWindow(CommandContext& r, const CommandArgs& a);
base::Status cmdRefreshClient(CommandContext& r, const CommandArgs& a);
base::Status cmdNewWindow(CommandContext& r, const CommandArgs& a);
base::Status cmdNewSession(CommandContext& r, const CommandArgs& a);
base::Status cmdAttach(CommandContext& r, const CommandArgs& a);
base::Status cmdStartServer(CommandContext& r, const CommandArgs& a);

// Where an option command with `name` reads and writes.
OptionScope optionScopeOf(const CommandArgs& a, std::string_view name);

// The interactive attach to window `index` after every command succeeded; its exit status.
int attach(CommandContext& r, int64_t index, bool readOnly);
// The window the caller itself runs in (TMUX_PANE or TANDREL_WINDOW names it); none outside.
std::optional<int64_t> ownWindow(CommandContext& r);
// The refusal of an attach that would show a window inside itself.
base::Error nestedError();

}  // namespace halvorn::shims
