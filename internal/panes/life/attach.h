// The attach command: one window live in the user's terminal until C-b d, the window's end or
// the pane host's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::panes {

// The process's exit status: 0 after a detach or the stream's end, 1 on a failure.
int RunAttach(int64_t index, bool passive);

// Written before the terminal is restored: leaves every mode a program may have turned on.
extern const std::string_view terminalReset;

// The C-b prefix handling of the input: a C-b waits for the next byte, even across reads.
class PrefixFilter {
 public:
  struct Piece {
    std::string send;     // bytes for the window
    bool detach = false;  // C-b d: the rest of the read is dropped
  };
  Piece Feed(std::string_view in);

 private:
  bool prefix_ = false;
};

}  // namespace halvorn::panes
