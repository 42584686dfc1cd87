// The menu's screen: the terminal reset, the cleaning of outside text, and the window list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "panes/client.h"

namespace halvorn::sshserver {

// Leaves the alternate screen, shows the cursor, turns bracketed paste and every mouse mode
// off, resets the attributes, clears the screen and homes the cursor, whatever a window's
// program left behind. Written before every menu screen, after every attach and on quitting.
inline constexpr std::string_view kResetSequence =
    "\x1b[?1049l\x1b[?25h\x1b[?2004l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l"
    "\x1b[0m\x1b[2J\x1b[H";

// `s` without C0 controls, DEL and C1 controls, every invalid byte as U+FFFD: what a window's
// title or an error text holds can then move neither the cursor nor the terminal's modes.
std::string sanitize(std::string_view s);
// `s` when it has at most n characters, else its first n-1 characters and "…" (n >= 1).
std::string clip(std::string_view s, size_t n);

// One whole menu screen. `hostName` may be empty (unknown); `sel` is a position in `windows`.
std::string renderMenu(const std::string& hostName, const std::vector<panes::Window>& windows,
                       int sel, const std::string& notice);

}  // namespace halvorn::sshserver
