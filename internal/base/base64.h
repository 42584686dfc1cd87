// Standard Base64 with padding, decoded strictly (wire data, uploads, staged attachments).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::base {

std::string Base64Encode(std::string_view bytes);
// Appends the encoding of `bytes` (padded) to `out`: a stream encoded in pieces whose sizes are
// multiples of 3, then a last piece, equals the whole encoding.
void AppendBase64(std::string& out, std::string_view bytes);
// Null for anything but canonical padded Base64 (line breaks are skipped).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace halvorn::base
