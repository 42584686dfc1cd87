#include "p2p/stun/ip.h"

#include "p2p/stun/ip_platform.h"

namespace halvorn::p2p::stun {

std::optional<std::string> ParseIP(std::string_view text) {
  std::string s(text);
  if (s.find('\0') != std::string::npos) return std::nullopt;
  // The address attributes carry no zone ("%eth0"): refused here, not left to the system.
  if (s.find('%') != std::string::npos) return std::nullopt;
  const bool v6 = s.find(':') != std::string::npos;
  unsigned char buf[16];
  if (!ipFromText(v6, s.c_str(), buf)) return std::nullopt;
  return std::string(reinterpret_cast<char*>(buf), v6 ? 16 : 4);
}

std::string FormatIP(const uint8_t* bytes, size_t len) { return ipToText(len != 4, bytes); }

}  // namespace halvorn::p2p::stun
