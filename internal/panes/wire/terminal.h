// A user's terminal handed over with an attach request, so that the pane host writes the
// window's output to it and reads the keys from it itself, with no relay in between.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/socket.h"

namespace halvorn::panes {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // The descriptor that becomes readable when keys have come.
  virtual int Handle() const = 0;
  // The keys that have come, without waiting: 0 when none; a failure once the terminal is gone.
  virtual base::Result<size_t> TryRead(std::span<char> buf) = 0;
  // What the terminal takes now, without waiting: 0 when it takes nothing.
  virtual base::Result<size_t> TryWrite(std::string_view data) = 0;
  // Writes everything, waiting for room; fails once `peer` stops sending or hangs up.
  virtual base::Status Write(std::string_view data, const base::Conn& peer) = 0;
};

// The terminal behind a descriptor an attach client passed, opened afresh so that nothing set
// here changes the client's own descriptor; none when it is not a terminal or cannot be opened
// (the attachment then relays). Windows passes no descriptors, so there it is always none.
std::unique_ptr<Terminal> AdoptTerminal(base::Fd passed);

}  // namespace halvorn::panes
