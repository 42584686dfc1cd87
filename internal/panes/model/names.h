// Names the pane host derives from commands and the environment it gives a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::panes {

// A program's base name: quotes, folder and a ".exe"/".com"/".bat"/".cmd" ending removed, and
// the "-" of a login shell.
std::string exeBase(std::string_view path);

// The first word of a command line; a leading double-quoted word without its quotes.
std::string firstWord(std::string_view line);

// `exeBase` of a command line's program followed by its arguments.
std::string posixArgs(std::string_view line);

// A window's environment: `env` without the multiplexer's and this system's own entries and
// without the names `setEnv` assigns, then `setEnv` (the last assignment of each name; TMUX may
// be among them, as tmux's -e sets it over its own), followed by TANDREL_WINDOW, TMUX_PANE,
// TANDREL_CONTROL and TANDREL_HALVORN, which no assignment replaces. Names compare without
// regard to case.
std::vector<std::string> windowEnv(const std::vector<std::string>& env,
                                   const std::vector<std::string>& setEnv, int64_t index,
                                   int64_t pane, const std::string& controlSocket,
                                   const std::string& ownExecutable);

}  // namespace halvorn::panes
