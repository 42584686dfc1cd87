#include <winsock2.h>
#include <ws2tcpip.h>

#include "p2p/stun/ip_platform.h"

namespace halvorn::p2p::stun {

bool ipFromText(bool v6, const char* text, unsigned char* bytes) {
  return ::inet_pton(v6 ? AF_INET6 : AF_INET, text, bytes) == 1;
}

std::string ipToText(bool v6, const uint8_t* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
  return text;
}

}  // namespace halvorn::p2p::stun
