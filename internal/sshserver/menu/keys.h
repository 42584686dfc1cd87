// What the peer's keystrokes mean: on the menu, and while attached to a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panes/client.h"

namespace halvorn::sshserver {

// One input chunk cut into key tokens: ESC "[" or ESC "O" and the byte after it make one
// three-byte token when all three are in the chunk; every other byte is a token of its own.
std::vector<std::string_view> keys(std::string_view chunk);

// What one chunk of keys does on the menu.
struct MenuKeys {
  bool quit = false;              // "q", Ctrl-C or Ctrl-D; the tokens after it do nothing
  int sel = 0;                    // the selected position afterwards
  std::optional<int64_t> chosen;  // the window index the last Enter chose
};
// Applies the tokens of `chunk` to the list `windows` with `sel` selected.
MenuKeys ApplyKeys(std::string_view chunk, const std::vector<panes::Window>& windows, int sel);

// The Ctrl-B prefix of an attached session. Its armed state carries from chunk to chunk.
class PrefixKey {
 public:
  static constexpr char kPrefix = '\x02';

  struct Step {
    std::string out;      // the bytes for the window's program, in order
    bool detach = false;  // Ctrl-B d came; `out` holds what came before it, the rest is dropped
  };
  Step Feed(std::string_view chunk);
  // Whether a Ctrl-B is held back, waiting for the next byte.
  bool Armed() const { return armed_; }

 private:
  bool armed_ = false;
};

}  // namespace halvorn::sshserver
