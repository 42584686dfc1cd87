// Joining the peer to one window until they detach or the window's program exits.
#pragma once

#include <cstdint>
#include <string>

#include "panes/client.h"
#include "sshserver/menu/input.h"
#include "sshserver/menu/menu.h"

namespace halvorn::sshserver {

struct AttachResult {
  std::string notice;  // shown under the menu afterwards; may be empty
  bool over = false;   // the peer's input ended: the session is over
};

// Attaches `s` to window `index` at the session's size and copies the window's output to it and
// the keys from `in` (Ctrl-B d detaches) to the window; the attachment is closed, and its output
// copied to the end, before it returns.
AttachResult attach(MenuSession& s, panes::Client& c, int64_t index, InputQueue& in);

}  // namespace halvorn::sshserver
