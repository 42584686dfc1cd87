#include <winsock2.h>

#include "delegation/accept_platform.h"

namespace halvorn::delegation {

bool transientAcceptError(const base::Error& e) {
  int code = e.Code();
  return code == WSAEMFILE || code == WSAENOBUFS || code == WSAECONNABORTED ||
         code == WSAECONNRESET;
}

}  // namespace halvorn::delegation
