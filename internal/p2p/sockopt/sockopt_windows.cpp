#include <winsock2.h>
#include <ws2tcpip.h>

#include "p2p/sockopt/splice_internal.h"

namespace halvorn::p2p::sockopt {
namespace {

// Option numbers of Windows 10 1709 and later, for headers that lack the names.
constexpr int kTCPKeepIdle = 3;
constexpr int kTCPMaxRT = 5;
constexpr int kTCPKeepCount = 16;
constexpr int kTCPKeepInterval = 17;

SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }

}  // namespace

void setNoDelay(int fd) {
  BOOL one = TRUE;
  ::setsockopt(sock(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void setKeepAlive(int fd, const KeepAlive& ka) {
  BOOL on = ka.enabled ? TRUE : FALSE;
  ::setsockopt(sock(fd), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  if (!ka.enabled) return;
  DWORD idle = static_cast<DWORD>(ka.idle.count());
  DWORD interval = static_cast<DWORD>(ka.interval.count());
  DWORD count = static_cast<DWORD>(ka.count);
  ::setsockopt(sock(fd), IPPROTO_TCP, kTCPKeepIdle, reinterpret_cast<const char*>(&idle),
               sizeof idle);
  ::setsockopt(sock(fd), IPPROTO_TCP, kTCPKeepInterval, reinterpret_cast<const char*>(&interval),
               sizeof interval);
  ::setsockopt(sock(fd), IPPROTO_TCP, kTCPKeepCount, reinterpret_cast<const char*>(&count),
               sizeof count);
}

void setAbortiveClose(int fd) {
  linger l{1, 0};
  ::setsockopt(sock(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

// TCP_MAXRT takes whole seconds as a 32-bit integer.
void setUserTimeout(int fd, int seconds) {
  DWORD s = static_cast<DWORD>(seconds);
  ::setsockopt(sock(fd), IPPROTO_TCP, kTCPMaxRT, reinterpret_cast<const char*>(&s), sizeof s);
}

}  // namespace halvorn::p2p::sockopt
