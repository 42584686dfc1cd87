// Double-quoted, escaped text for messages (the "%q" form).
#pragma once

#include <string>
#include <string_view>

namespace halvorn::base {

// Printable characters stay; \a \b \f \n \r \t \v \\ \" are escaped; other characters below
// U+10000 become \uXXXX, above it \UXXXXXXXX; invalid bytes become \xNN.
std::string Quote(std::string_view s);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace halvorn::base
