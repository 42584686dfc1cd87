// The attach command: one window live in the user's terminal until C-b d, the window's end or
// the pane host's.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvorn::panes {

// The process's exit status: 0 after a detach or the stream's end, 1 on a failure.
int RunAttach(int64_t index, bool passive);

// Written before the terminal is restored: leaves every mode a program may have turned on.
extern const std::string_view terminalReset;

}  // namespace halvorn::panes
