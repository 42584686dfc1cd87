// Live terminals for remote callers: a new bash on a pseudo terminal, or an existing pane-host
// window to watch or drive, carried as binary frames over a connection the control route has
// taken over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/stream.h"
#include "hostexec/hostexec.h"
#include "panes/client.h"
#include "pty/pty.h"

namespace halvorn::hostexec {

// Every bridged terminal: a pane-host window or a program on a pseudo terminal. A base::Reader
// of its output, not a base::Stream: a terminal has no half-close.
class Terminal : public base::Reader {
 public:
  // Ends the bridge's use of the terminal; a blocked Read returns.
  virtual base::Status Close() = 0;
  // The next output bytes; 0 or an error means no more output.
  base::Result<size_t> Read(std::span<char> buf) override = 0;
  virtual base::Status Resize(int64_t cols, int64_t rows) = 0;
  // The exit code of the terminal's program.
  virtual int64_t Wait() = 0;
  // Keyboard input.
  virtual base::Result<size_t> Write(std::string_view data) = 0;
};

// Starts a new terminal: (command line, environment, working folder, cols, rows). An empty
// command line means an interactive login shell.
using TerminalOpener = std::function<base::Result<std::unique_ptr<Terminal>>(
    const std::string& command, const EnvList& env, const std::string& dir, int64_t cols,
    int64_t rows)>;

// A program on a pseudo terminal as a bridged terminal; closing it ends the program's tree.
std::unique_ptr<Terminal> AdoptProcess(std::unique_ptr<pty::Process> p);

// The daemon's terminal starter; unset, new terminals fail with "no terminal support".
void SetOpenTerminal(TerminalOpener open);

// How the bridge reaches the pane host.
using PaneConnector = std::function<base::Result<std::unique_ptr<panes::Client>>()>;

// The raw connection a bridge serves. Read and Write may run on two threads at once. A
// base::Reader, not a base::Stream: waking (Shutdown) and releasing (Close) are apart.
class BridgeConn : public base::Reader {
 public:
  // 0 at the end of the stream.
  base::Result<size_t> Read(std::span<char> buf) override = 0;
  // Writes everything or fails.
  virtual base::Status Write(std::string_view data) = 0;
  // Ends the sending direction; false when the connection cannot do that.
  virtual bool CloseWrite() { return false; }
  // Wakes a blocked Read and Write from another thread.
  virtual void Shutdown() = 0;
  virtual void Close() = 0;
};

// Runs one whole exchange for an interactive exec request `body`: the terminal, the HTTP head,
// then frames both ways until either side ends. Closes the connection before returning.
// `panes` may be empty.
void ServeInteractive(BridgeConn& conn, const base::Json& body, const PaneConnector& panes);

}  // namespace halvorn::hostexec
