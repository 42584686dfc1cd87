#include "panes/wire/terminalinput.h"

namespace halvorn::panes {

bool TerminalInput::Take() {
  auto n = tty_.TryRead(buf_);
  if (!n) return detach();
  if (*n == 0) return true;
  auto piece = filter_.Feed(std::string_view(buf_.data(), *n));
  if (!piece.send.empty()) {
    // Input to an ended program is dropped, as its frames would be; any other refusal ends the
    // attachment without a detach.
    auto w = a_.Write(piece.send);
    if (!w && !piece.detach && !w.error().Is(ErrExited)) {
      (void)a_.Close();
      return false;
    }
  }
  return piece.detach ? detach() : true;
}

bool TerminalInput::detach() {
  (void)a_.Close();
  detached_.store(true, std::memory_order_release);
  return false;
}

}  // namespace halvorn::panes
