// The titles of sessions the engine names itself.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::sessions {

// "Claude in app": the tool with its first letter upper-cased and the folder's last element.
std::string DefaultTitle(std::string_view tool, std::string_view folder);
// The message's first line, trimmed and cut to 60 characters; DefaultTitle when it is empty.
std::string Title(std::string_view message, std::string_view tool, std::string_view folder);

}  // namespace halvorn::sessions
