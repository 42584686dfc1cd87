// Key names for send-keys: Enter, C-c, M-x, Up, S-F5, U+263A and the like, turned into the
// bytes a terminal program expects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::panes {

// The bytes for one key name, or null when the text names no key (the caller then sends the
// text itself). `appCursor`: the program has switched to application cursor keys.
std::optional<std::string> lookupKey(std::string_view key, bool appCursor);

// The control code for a character typed with control, or null when it has none.
std::optional<char> ctrlChar(char32_t c);

}  // namespace halvorn::panes
