// IP address text to bytes and back, for the XOR address attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn::p2p::stun {

// 4 bytes for dotted IPv4 text (no colon), 16 for IPv6 text (IPv4-mapped forms included);
// nothing for anything else (zones, names, stray characters).
std::optional<std::string> ParseIP(std::string_view text);
// The usual text form of 4 or 16 address bytes.
std::string FormatIP(const uint8_t* bytes, size_t len);

}  // namespace halvorn::p2p::stun
