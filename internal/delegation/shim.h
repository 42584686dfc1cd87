// The `__mcp-delegation` command: an agent's MCP server named delegation, which carries every
// line between the agent's standard streams and the hub on delegation.sock, reconnecting,
// resending what the hub held and answering calls whose replies were lost.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace halvorn::delegation {

// Maps a pane id ("%3") to its window index. Only the daemon has one.
using PaneWindowHook = std::function<base::Result<int>(const std::string& paneID)>;
// Installs the process-wide hook (an empty one removes it).
void SetPaneWindowHook(PaneWindowHook hook);

// This process's window label: "w" and TANDREL_WINDOW when that is an integer, else "w" and the
// hook's answer for TMUX_PANE, else "w-1".
std::string HelloWindow();

// Serves the agent on standard input and output until standard input ends; the exit code, 0.
int RunShim();

}  // namespace halvorn::delegation
