#include <winsock2.h>
#include <ws2tcpip.h>

#include "p2p/stun/ip.h"

namespace halvorn::p2p::stun {

std::optional<std::string> ParseIP(std::string_view text) {
  std::string s(text);
  if (s.find('\0') != std::string::npos) return std::nullopt;
  // The address attributes carry no zone ("%eth0"): refused here, not left to the system.
  if (s.find('%') != std::string::npos) return std::nullopt;
  unsigned char buf[16];
  if (s.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, s.c_str(), buf) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(buf), 4);
  }
  if (::inet_pton(AF_INET6, s.c_str(), buf) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(buf), 16);
}

std::string FormatIP(const uint8_t* bytes, size_t len) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(len == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
  return text;
}

}  // namespace halvorn::p2p::stun
