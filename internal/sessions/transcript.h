// Where a session's transcript is found.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::sessions {

// The coding agent's project folder name for a folder: ASCII letters and digits kept, every
// other character "-", one beyond U+FFFF "--".
std::string ClaudeProjectDir(std::string_view folder);
// The most recently modified non-folder entry of `folder` whose name ends with `suffix` (the
// earlier name wins a tie), joined with the folder; "" when none or the folder is unreadable.
std::string newest(const std::string& folder, std::string_view suffix);

}  // namespace halvorn::sessions
