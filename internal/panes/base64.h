// Standard Base64 with padding, decoded strictly (the form "set-buffer" data travels in).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::panes {

std::string base64Encode(std::string_view bytes);
// Null for anything but canonical padded Base64 (line breaks are skipped).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace halvorn::panes
