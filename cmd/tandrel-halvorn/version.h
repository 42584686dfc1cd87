// The program's version, set by the build.
#pragma once

#include <string_view>

namespace halvorn {

inline constexpr std::string_view kVersion = HALVORN_VERSION;

}  // namespace halvorn
