#include <cerrno>

#include "delegation/accept_platform.h"

namespace halvorn::delegation {

bool transientAcceptError(const base::Error& e) {
  int code = e.Code();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ECONNABORTED;
}

}  // namespace halvorn::delegation
