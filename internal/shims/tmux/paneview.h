// The run's view of the pane host: the window list and the attached clients, each asked for once
// and kept until invalidate(), and the name of the server the emulated tmux speaks for.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "panes/client.h"

namespace halvorn::shims {

// A window as the formats see it: a copy of the record and its screen, fetched once.
struct WindowView {
  // Shared with the view's window list when it came from there, so a view costs no copy and
  // outlives invalidate().
  std::shared_ptr<const panes::Window> w;
  panes::Client* c = nullptr;
  std::optional<panes::Screen> screen;
  bool screenErr = false;
  // The record came without its Command.
  bool brief = false;
  std::optional<std::string> fullCommand;

  // The screen, asking the pane host on the first call only; null when it cannot be read.
  const panes::Screen* scr();
  // The record's Command; of a brief record, asked for on the first call only.
  const std::string& command();
};

// What one expansion is about.
struct FormatScope {
  std::shared_ptr<WindowView> win;
  std::optional<panes::ClientInfo> client;
  bool noSess = false;
};

class PaneView {
 public:
  PaneView() = default;
  PaneView(const PaneView&) = delete;
  PaneView& operator=(const PaneView&) = delete;

  // The pane host; null when none could be reached.
  panes::Client* client() const { return c_; }
  void setClient(panes::Client* c) { c_ = c; }
  // -L or -S: a name under /tmp/tmux-1000, or a path.
  const std::string& socket() const { return socket_; }
  void setSocket(std::string socket) { socket_ = std::move(socket); }
  std::string socketPath() const;
  base::Error noServer() const;

  // Whether the run reads the windows' Command: records are then asked for with it, else
  // without, and a view asks for its window's Command when a format needs it after all.
  void setCommandWanted(bool wanted) { commandWanted_ = wanted; }

  // Every window, hidden ones included, sorted by index; valid until invalidate().
  base::Result<std::span<const panes::Window>> all();
  // One window by its index, hidden ones included: from the list when it was read, else asked
  // for alone (and kept until invalidate()), so a command about one window need not read them
  // all. Fails with the pane host's error.
  base::Result<const panes::Window*> window(int64_t index);
  // The session's current window: the active visible one, else the first visible; null when
  // none is visible. From the list when it was read, else asked for alone (and kept until
  // invalidate()), so a command about the current window need not read them all.
  base::Result<const panes::Window*> sessionCurrent();
  // The windows of all() that are not hidden, in the same order.
  base::Result<std::span<const panes::Window* const>> visible();
  base::Result<std::span<const panes::ClientInfo>> clients();
  // The attached client by its ID, its tty or "/dev/" and its ID.
  base::Result<panes::ClientInfo> findClient(std::string_view name);
  // Forgets what was read, after a command changed the pane host.
  void invalidate();

  // The machine's name, looked up once ("localhost" when it has none).
  std::string hostname();
  void setHostname(std::optional<std::string> name) { host_ = std::move(name); }
  // The session's creation time: its earliest window's start, else `fallback`.
  std::string sessionCreated(base::SysTime fallback);

  // A scope for `w` (none allowed), with the session and without a client; `w` is one of
  // the view's records, or a full one when `full`.
  FormatScope scope(const panes::Window* w, bool full = false);

 private:
  panes::Client* c_ = nullptr;
  std::string socket_ = "default";
  bool commandWanted_ = false;
  // Null after a failed listing, until invalidate() lets the next call ask again.
  std::shared_ptr<const std::vector<panes::Window>> wins_;
  std::vector<const panes::Window*> vis_;
  // Windows asked for alone, by index; a failure is kept too, so it is asked once.
  std::map<int64_t, base::Result<std::unique_ptr<const panes::Window>>> single_;
  bool winsAsked_ = false;
  // sessionCurrent() asked alone: the window, null for none, or the failure.
  std::optional<base::Result<std::unique_ptr<const panes::Window>>> current_;
  std::vector<panes::ClientInfo> cls_;
  bool clsOK_ = false;
  std::optional<std::string> host_;
};

}  // namespace halvorn::shims
