// Standard Base64 with padding, decoded strictly (wire data, uploads, staged attachments).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::base {

std::string Base64Encode(std::string_view bytes);
// Null for anything but canonical padded Base64 (line breaks are skipped).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace halvorn::base
