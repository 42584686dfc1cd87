// What the address text code shared by every platform needs from each platform's file.
#pragma once

#include <cstdint>
#include <string>

namespace halvorn::p2p::stun {

// Reads address text of one family into `bytes` (4 or 16 of them); false when `text` is not
// such an address.
bool ipFromText(bool v6, const char* text, unsigned char* bytes);
// The system's text form of 4 (or, for IPv6, 16) address bytes.
std::string ipToText(bool v6, const uint8_t* bytes);

}  // namespace halvorn::p2p::stun
