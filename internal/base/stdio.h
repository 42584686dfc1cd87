// Whole writes of UTF-8 text to the standard streams, unbuffered. A Windows console gets the
// text as UTF-16, so it shows the same characters whatever its code page.
#pragma once

#include <string_view>

namespace halvorn::base {

// False when the stream is closed or the write fails.
bool WriteStdout(std::string_view text);
bool WriteStderr(std::string_view text);

}  // namespace halvorn::base
