// The pure parts of the window, session and client commands, reached by tests and fuzzers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "paths/paths.h"

namespace halvorn::shims {

// The full path of the shell new windows run: TANDREL_GIT_BASH when it names an executable,
// else the first bash found; an error when none is.
base::Result<std::string> shellPath(const paths::EnvLookup& env);

// The window name tmux gives a command: its program's base name without the extension.
std::string firstWord(std::string_view command);

// refresh-client -C: "WxH", or "W,H" when there is no "x", each 1 to 10000; else
// "bad size argument".
base::Result<std::pair<int64_t, int64_t>> clientSize(std::string_view text);

// refresh-client -f: the passive setting its last "ignore-size" or "!ignore-size" item asks
// for, or none.
std::optional<bool> passiveSetting(std::string_view flags);

}  // namespace halvorn::shims
