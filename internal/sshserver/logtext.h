// Outside text (a peer's user name, its command) made safe for one log line.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::sshserver {

// At most `maxBytes` of `s`, cut at a character boundary (invalid bytes become U+FFFD), with
// C0 controls, DEL and C1 controls written as \xNN or \u00NN.
std::string logText(std::string_view s, size_t maxBytes);

// `s` as a JSON string, HTML characters left as they are; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view s);

}  // namespace halvorn::sshserver
