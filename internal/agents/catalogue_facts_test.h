// The installers of this platform, as the catalogue tests expect them.
#pragma once

#include <string_view>

namespace halvorn::agents {

// The claude row's Install.
extern const std::string_view kClaudeInstall;

}  // namespace halvorn::agents
