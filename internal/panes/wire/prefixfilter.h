// The C-b prefix of an attached terminal's keys: C-b d detaches, C-b C-b types one C-b.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::panes {

// A C-b waits for the next byte, even across reads.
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
