// Path names as the engine takes them apart.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::sessions {

// The last element of a path: "." for an empty one, the separator itself for one made of
// separators only; trailing separators are ignored.
std::string lastElement(std::string_view path, std::string_view separators);

}  // namespace halvorn::sessions
