// The operations every process performs on pane-host windows. The pane host implements them
// in-process (Host); every other process reaches them through the socket client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stream.h"
#include "base/timefmt.h"
#include "term/term.h"

namespace halvorn::panes {

// Wrapped as "%w: %d" with the window index.
extern const base::Error ErrNoWindow;  // "can't find window"
// Wrapped as "%w %s" with the buffer name.
extern const base::Error ErrNoBuffer;  // "no buffer"
// Wrapped as "%w: %s" with the client name.
extern const base::Error ErrNoClient;  // "can't find client"
// Returned unchanged, never wrapped.
extern const base::Error ErrExited;  // "window's program has exited"

// The sentinels in their wrapped forms, as every operation returns them.
base::Error NoWindow(int64_t index);          // "can't find window: 3"
base::Error NoBuffer(std::string_view name);  // "no buffer name"
base::Error NoClient(std::string_view name);  // "can't find client: client-2"

inline constexpr int64_t protocolVersion = 1;

using OptionMap = std::map<std::string, std::string>;

// One window as Get, List and NewWindow describe it.
struct Window {
  int64_t Index = 0;
  std::string ID;      // "@<window number>"
  std::string PaneID;  // "%<pane number>"
  std::string Name;
  std::string Cwd;
  std::string TTY;  // "/dev/pty/tandrel-<pane number>"
  int64_t PID = 0;
  base::SysTime StartedAt{};
  bool Alive = false;
  std::optional<int64_t> ExitCode;  // set once the window is no longer alive
  std::string Command;
  std::string Title;
  bool Active = false;
  int64_t Width = 0;
  int64_t Height = 0;
  OptionMap Options;
  bool Hidden = false;
  int64_t Clients = 0;
};

struct NewWindowRequest {
  std::string Name;               // empty: taken from the program
  std::vector<std::string> Argv;  // program and arguments
  std::string Cmdline;            // a whole command line; wins over Argv when non-empty
  std::string Cwd;
  std::vector<std::string> Env;  // "NAME=value"; empty: the pane host's own environment
  // "NAME=value" set on purpose (tmux's -e): each replaces the entries of its name in Env and,
  // unlike Env, may set TMUX; the variables the pane host gives every window still win.
  std::vector<std::string> SetEnv;
  int64_t Cols = 0;  // 0 or less: 200
  int64_t Rows = 0;  // 0 or less: 50
  OptionMap Options;
  bool Hidden = false;
  bool KeepOnExit = false;
};

struct HelloInfo {
  int64_t Version = protocolVersion;
  int64_t Windows = 0;
  int64_t PID = 0;
};

// ShowOption's two results.
struct OptionResult {
  std::string Value;
  bool Set = false;
};

struct AttachRequest {
  int64_t Index = 0;
  int64_t Cols = 0;
  int64_t Rows = 0;
  bool Passive = false;
  std::string Session;  // a tag DetachSession can name
};

struct ClientInfo {
  std::string ID;  // "client-<n>"
  int64_t Window = 0;
  int64_t Cols = 0;
  int64_t Rows = 0;
  bool Passive = false;
  base::SysTime Activity{};
  std::string Flags;    // "attached,focused,UTF-8" or "attached,focused,ignore-size,UTF-8"
  std::string TTY;      // "/dev/pty/tandrel-client-<n>"
  std::string Session;  // may be empty
};

// What a capture reads and one reading of the screen are the terminal model's own records.
using CaptureOptions = term::CaptureOptions;
using Screen = term::Screen;

// A window named the way the caller knows it, for an operation to find on its own: one round
// trip instead of a lookup and the operation. Index and PaneID together name the window at
// Index only when it has that pane; neither names the session's current window: the active one
// unless it is hidden, else the first visible one.
struct WindowTarget {
  std::optional<int64_t> Index;  // hidden windows included
  std::string PaneID;            // "%<pane number>", hidden windows included
};

// One row of a window's process table.
struct Proc {
  int64_t PID = 0;
  int64_t PPID = 0;
  int64_t Window = 0;
  std::string TTY;
  std::string Args;
  std::string Exe;
  base::SysTime StartedAt{};  // the zero time point when it could not be read
  bool Foreground = false;
};

// A live stream of one window's output for one client, and that client's input. A
// base::Reader, not a base::Stream: the input has no end of its own, and Close ends the
// attachment.
class Attachment : public base::Reader {
 public:
  // Ends the attachment; later calls do nothing. Always succeeds.
  virtual base::Status Close() = 0;
  // The program's exit code, meaningful once Exited() is closed; 0 while it runs.
  virtual int64_t ExitCode() = 0;
  // Closed when the program has exited and its exit handling is done.
  virtual base::Signal Exited() = 0;
  // The next output bytes; blocks until some are there. 0 at the end of the stream.
  base::Result<size_t> Read(std::span<char> buf) override = 0;
  // The client's terminal size changed.
  virtual base::Status Resize(int64_t cols, int64_t rows) = 0;
  // Keystrokes for the program; ErrExited once the client or the window is gone.
  virtual base::Result<size_t> Write(std::string_view data) = 0;
};

class Client {
 public:
  virtual ~Client() = default;

  virtual base::Result<std::unique_ptr<Attachment>> Attach(int64_t index, int64_t cols,
                                                           int64_t rows, bool passive) = 0;
  virtual base::Result<std::unique_ptr<Attachment>> AttachWith(const AttachRequest& req) = 0;
  virtual base::Result<std::string> Capture(int64_t index, const CaptureOptions& opts) = 0;
  // Capture and SendKeys of the window a target names; ErrNoWindow, wrapped, when it names
  // none. A client without its own lookup resolves the target from a brief listing.
  virtual base::Result<std::string> CaptureAt(const WindowTarget& target,
                                              const CaptureOptions& opts);
  virtual base::Status SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                                  bool literal);
  // The one window a target names, brief as GetBrief gives it or full, so a caller after the
  // current window need not list them all.
  virtual base::Result<Window> GetAt(const WindowTarget& target, bool brief);
  virtual base::Status Close() = 0;
  virtual base::Status DeleteBuffer(const std::string& name) = 0;
  // The number of clients detached.
  virtual base::Result<int64_t> DetachSession(const std::string& session) = 0;
  virtual base::Result<Window> Get(int64_t index) = 0;
  // Get and List without Command (left empty), the one field that needs a look at the window's
  // processes, for callers that do not read it. A client that always has it at hand gives the
  // full records.
  virtual base::Result<Window> GetBrief(int64_t index) { return Get(index); }
  virtual base::Result<std::vector<Window>> ListBrief(bool includeHidden) {
    return List(includeHidden);
  }
  virtual base::Status KillWindow(int64_t index) = 0;
  virtual base::Result<std::vector<Window>> List(bool includeHidden) = 0;
  virtual base::Result<std::vector<ClientInfo>> ListClients() = 0;
  virtual base::Result<Window> NewWindow(const NewWindowRequest& req) = 0;
  virtual base::Status Paste(int64_t index, const std::string& text, bool bracketed, bool raw) = 0;
  virtual base::Status PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                                   bool deleteAfter) = 0;
  virtual base::Result<std::vector<Proc>> ProcTable() = 0;
  // `name` is a client's ID or TTY; a null `passive` leaves the flag as it is.
  virtual base::Status RefreshClient(const std::string& name, std::optional<bool> passive,
                                     int64_t cols, int64_t rows) = 0;
  virtual base::Status ResizeWindow(int64_t index, int64_t cols, int64_t rows) = 0;
  virtual base::Result<panes::Screen> Screen(int64_t index) = 0;
  virtual base::Status SelectWindow(int64_t index) = 0;
  virtual base::Status SendKeys(int64_t index, const std::vector<std::string>& keys,
                                bool literal) = 0;
  virtual base::Status SetBuffer(const std::string& name, const std::string& data) = 0;
  virtual base::Status SetOption(int64_t index, const std::string& key,
                                 const std::string& value) = 0;
  virtual base::Result<OptionResult> ShowOption(int64_t index, const std::string& key) = 0;
  virtual base::Status UnsetOption(int64_t index, const std::string& key) = 0;

 private:
  base::Result<int64_t> resolveByListing(const WindowTarget& target);
};

}  // namespace halvorn::panes
