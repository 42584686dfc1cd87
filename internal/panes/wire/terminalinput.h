// The keys of a terminal handed over with an attach request, read by the window's reader and
// given to the attachment with the C-b prefix applied, as the attach command would have.
#pragma once

#include <atomic>
#include <vector>

#include "panes/client.h"
#include "panes/model/inputwatch.h"
#include "panes/wire/prefixfilter.h"
#include "panes/wire/terminal.h"

namespace halvorn::panes {

class TerminalInput final : public InputSource {
 public:
  TerminalInput(Terminal& tty, Attachment& a) : tty_(tty), a_(a) {}
  int Handle() const override { return tty_.Handle(); }
  // Takes the keys that have come. C-b d and the terminal's end detach: the attachment is
  // closed, and Detached() tells its connection so.
  bool Take() override;
  // Set only once the attachment is closed, so no output reaches the terminal after it.
  bool Detached() const { return detached_.load(std::memory_order_acquire); }

 private:
  // Keys are taken at most this much at a time, as the attach command reads them.
  static constexpr size_t keysPiece = 4096;

  bool detach();

  Terminal& tty_;
  Attachment& a_;
  PrefixFilter filter_;
  std::vector<char> buf_ = std::vector<char>(keysPiece);
  std::atomic<bool> detached_{false};
};

}  // namespace halvorn::panes
