// The window menu an interactive SSH session gets: a list of the pane host's windows from which
// the peer picks one and is joined to it until they detach or its program exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "panes/client.h"

namespace halvorn::sshserver {

// What the window menu needs of the SSH session it runs on. The server implements it; every
// call may come from the menu's own threads.
//
// The menu's input reader outlives runMenu: it calls ReadInput (and drops what it reads) until
// a call returns 0 or an error, and calls nothing after that. It holds the session until then,
// so ending the channel's input after the exit status is all the server owes it.
class MenuSession {
 public:
  virtual ~MenuSession() = default;
  // One read of the channel's input: at least one byte, 0 at its end, or an error.
  virtual base::Result<size_t> ReadInput(std::span<char> buf) = 0;
  // Writes all of `data` to the channel (the server carries it to the connection's thread).
  virtual base::Status WriteOutput(std::string_view data) = 0;
  // The terminal size the peer last reported (read under the session's lock).
  virtual std::pair<int64_t, int64_t> Size() = 0;
  // Stores the attachment that window-change requests resize, or clears it (nullptr); the
  // server resizes it outside its lock. Returns the size current at the moment of storing, so
  // a change that came between Size() and this call is applied right after attaching.
  virtual std::pair<int64_t, int64_t> SetAttachment(std::shared_ptr<panes::Attachment> att) = 0;
};
using PanesConnector = std::function<base::Result<std::unique_ptr<panes::Client>>()>;

struct MenuOptions {
  // The list is read and drawn afresh this often while no key comes; a notice lasts as long.
  std::chrono::milliseconds redraw{2000};
};

// Runs the menu to its end and returns the session's exit status (0 or 1). `panes` may be empty
// (no connector: the "no agent windows here" text). `hostName` is this computer's name.
int runMenu(const std::shared_ptr<MenuSession>& s, const PanesConnector& panes,
            const std::string& hostName);
int runMenu(const std::shared_ptr<MenuSession>& s, const PanesConnector& panes,
            const std::string& hostName, const MenuOptions& opts);

}  // namespace halvorn::sshserver
