#include <winsock2.h>

#include "base/socket_windows.h"
#include "base/win32.h"
#include "p2p/net/fdref_platform.h"

// Winsock handles fit the descriptor type (kernel handles keep to 32 bits).

namespace halvorn::p2p::net {
namespace {

// A Context has no handle to wait on, and a socket shut down from another thread does not
// always wake WSAPoll, so a wait wakes this often to look.
constexpr auto kWakeSlice = std::chrono::milliseconds(50);

}  // namespace

void closeSocket(int fd) { ::closesocket(base::Sock(fd)); }

void shutdownSocket(int fd) { ::shutdown(base::Sock(fd), SD_BOTH); }

std::chrono::milliseconds pollSlice(bool) { return kWakeSlice; }

base::Result<bool> pollOnce(int fd, bool writable, int ms) {
  WSAPOLLFD p{};
  p.fd = base::Sock(fd);
  p.events = static_cast<short>(writable ? POLLWRNORM : POLLRDNORM);
  int n = ::WSAPoll(&p, 1, ms);
  if (n == SOCKET_ERROR) {
    return base::Fail(base::WinError("poll", static_cast<unsigned long>(WSAGetLastError())));
  }
  return n > 0;
}

}  // namespace halvorn::p2p::net
