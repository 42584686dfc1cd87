// Matching of slash-separated names against shell-style patterns: "*" any run of characters
// other than "/", "?" one such character, "[...]" a class with ranges and "^" negation, "\"
// quoting the next character. A malformed pattern matches nothing.
#pragma once

#include <string_view>

namespace halvorn::shims {

bool globMatch(std::string_view pattern, std::string_view name);

}  // namespace halvorn::shims
