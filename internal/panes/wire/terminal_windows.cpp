#include "panes/wire/terminal.h"

namespace halvorn::panes {

// No descriptor crosses a Windows socket: every attachment relays through its connection.
std::unique_ptr<Terminal> AdoptTerminal(base::Fd) { return nullptr; }

}  // namespace halvorn::panes
