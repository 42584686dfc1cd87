#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "base/socket_windows.h"
#include "base/win32.h"
#include "sshserver/net_platform.h"

namespace halvorn::sshserver {

const short kPollIn = POLLIN;
const short kPollOut = POLLOUT;
namespace {

// Connections the system holds until they are accepted: a burst waits there at no cost to the
// process, instead of having its handshakes dropped (a client then retries a second later).
constexpr int kAcceptBacklog = SOMAXCONN;

// Winsock handles are kernel handles, which keep to 32 bits, so they fit an int.

base::Error wsaError(const std::string& context, int err, int kind = 0) {
  return base::Error(context + ": winsock error " + std::to_string(err), kind);
}

}  // namespace

base::Result<int> listenLoopback(int port) {
  base::StartWinsock();
  if (port < 0 || port > 65535) return base::Failf("listen tcp 127.0.0.1:{}: invalid port", port);
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Fail(wsaError("socket", WSAGetLastError()));
  // Another program must not take the port over (SO_REUSEADDR would let it).
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, kAcceptBacklog) != 0) {
    int err = WSAGetLastError();
    closesocket(s);
    return base::Fail(wsaError("listen tcp 127.0.0.1:" + std::to_string(port), err));
  }
  return static_cast<int>(s);
}

int localPort(int listener) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (getsockname(base::Sock(listener), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

base::Result<int> acceptConn(int listener) {
  SOCKET s = accept(base::Sock(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(s);
  }
  int err = WSAGetLastError();
  int kind = 0;
  if (err == WSAENOTSOCK || err == WSAEINVAL || err == WSAEINTR) kind = kAcceptClosed;
  if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) kind = kAcceptAgain;
  return base::Fail(wsaError("accept", err, kind));
}

void shutdownSocket(int fd) { shutdown(base::Sock(fd), SD_BOTH); }

bool unreadBytes(int fd) {
  u_long n = 0;
  return ioctlsocket(base::Sock(fd), FIONREAD, &n) == 0 && n > 0;
}

void closeSocket(int fd) { closesocket(base::Sock(fd)); }

// Only closing a listener wakes its accept on Windows; the accept then fails with WSAENOTSOCK
// or WSAEINTR, and there is nothing left to release.
void wakeListener(int listener) { closesocket(base::Sock(listener)); }

void releaseListener(int) {}

std::string localHostName() {
  base::StartWinsock();
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace halvorn::sshserver
