#include <windows.h>
#include <winsock2.h>

#include "base/socket_windows.h"
#include "sshdial/platform.h"

namespace halvorn::sshdial {

const char* const kNullDevice = "NUL";
const bool kLendTCP = false;

base::Result<int> dupSocket(int fd) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(base::Sock(fd), GetCurrentProcessId(), &info) != 0) {
    return base::Failf("dup socket: error {}", WSAGetLastError());
  }
  SOCKET d = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (d == INVALID_SOCKET) return base::Failf("dup socket: error {}", WSAGetLastError());
  return static_cast<int>(d);
}

void setNoDelay(int fd) {
  BOOL on = TRUE;
  ::setsockopt(base::Sock(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void shutdownSocket(int fd) { ::shutdown(base::Sock(fd), SD_BOTH); }

void closeSocket(int fd) { ::closesocket(base::Sock(fd)); }

void setBlocking(int fd) {
  u_long off = 0;
  ioctlsocket(base::Sock(fd), FIONBIO, &off);
}

base::Result<Ready> waitSocket(int fd, bool wantWrite, int wakeFd, int timeoutMs) {
  WSAPOLLFD set[2] = {
      {base::Sock(fd), static_cast<SHORT>(POLLRDNORM | (wantWrite ? POLLWRNORM : 0)), 0},
      {wakeFd >= 0 ? base::Sock(wakeFd) : INVALID_SOCKET, POLLRDNORM, 0}};
  int n = WSAPoll(set, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (n == SOCKET_ERROR) return base::Failf("poll: error {}", WSAGetLastError());
  Ready r;
  if (n > 0) r.woken = wakeFd >= 0 && set[1].revents != 0;
  return r;
}

}  // namespace halvorn::sshdial
