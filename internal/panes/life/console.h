// The user's terminal as the attach command uses it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/socket.h"

namespace halvorn::panes {

// Whether standard input and standard output are both terminals.
bool consoleIsTerminal();
// The visible size in columns and rows, or none.
std::optional<std::pair<int, int>> consoleSize();
// Switches standard input to raw mode; the returned function restores the saved modes. Until it
// runs, a terminating signal restores them too before the process ends.
base::Result<std::function<void()>> setupConsole();
// Standard input, when it is the same terminal as standard output: what an attach may pass to a
// pane host that writes and reads the terminal itself. None on Windows, which passes nothing.
std::optional<int> terminalToPass();
// From now until the restore function of setupConsole runs, a terminating signal first lets the
// pane host at the other end of `socket` give the terminal back (this side's end of sending,
// then a bounded wait for the host's end), so that it writes nothing after the restore.
void releaseOnSignal(const base::Conn& socket);
// Calls `resize` with each size that differs from the last one reported (`reported`, the size
// the attach request carried, to start with), checked at once, every 250 ms and on a size-change
// signal; a change made before the watcher started is reported too. The returned function stops
// the watcher.
std::function<void()> watchSize(std::pair<int, int> reported,
                                std::function<void(int cols, int rows)> resize);

// What waitConsole found readable (bytes, the end or a failure): typed input, the socket, or both.
struct ConsoleReady {
  bool input = false;
  bool socket = false;
};
// Waits until typed input or `socket` can be read.
base::Result<ConsoleReady> waitConsole(const base::Conn& socket);

// Standard input and output without buffering: 0 at the end of input.
long readInput(std::span<char> buf);
bool writeOutput(std::string_view bytes);

}  // namespace halvorn::panes
