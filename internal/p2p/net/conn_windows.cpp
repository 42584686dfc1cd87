#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/socket_windows.h"
#include "base/win32.h"
#include "p2p/net/conn_platform.h"

// Winsock handles fit the descriptor type (kernel handles keep to 32 bits). Every socket is
// non-blocking and made without inheritance, as POSIX makes them close-on-exec.

namespace halvorn::p2p::net {
namespace {

int toSockaddr(const Endpoint& e, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (!e.v6) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.port);
    std::memcpy(&a->sin_addr, e.ip.data(), sizeof a->sin_addr);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(e.port);
  std::memcpy(&a->sin6_addr, e.ip.data(), sizeof a->sin6_addr);
  return sizeof *a;
}

std::optional<Endpoint> fromSockaddr(const sockaddr* sa) {
  Endpoint e;
  if (sa->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(e.ip.data(), &a->sin_addr, sizeof a->sin_addr);
    e.port = ntohs(a->sin_port);
    return e;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    e.v6 = true;
    std::memcpy(e.ip.data(), &a->sin6_addr, sizeof a->sin6_addr);
    e.port = ntohs(a->sin6_port);
    return e;
  }
  return std::nullopt;
}

// Winsock counts in int: a longer buffer is read or written a part at a time.
int clampedSize(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

}  // namespace

bool ipFromText(bool v6, const char* text, unsigned char* ip) {
  base::StartWinsock();
  return ::inet_pton(v6 ? AF_INET6 : AF_INET, text, ip) == 1;
}

std::string ipText(const Endpoint& e) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(e.v6 ? AF_INET6 : AF_INET, e.ip.data(), text, sizeof text);
  return text;
}

std::optional<Endpoint> socketEndpoint(int fd, bool peer) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  int rc = peer ? ::getpeername(base::Sock(fd), sa, &len) : ::getsockname(base::Sock(fd), sa, &len);
  if (rc != 0) return std::nullopt;
  return fromSockaddr(sa);
}

int resolveEndpoints(const std::string& name, std::vector<Endpoint>& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  base::StartWinsock();
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  for (auto* ai = res; rc == 0 && ai; ai = ai->ai_next) {
    if (auto e = fromSockaddr(ai->ai_addr)) found.push_back(*e);
  }
  if (res) ::freeaddrinfo(res);
  return rc;
}

base::Error lookupError(std::string_view host, int rc) {
  return socketError("lookup " + std::string(host), rc);
}

base::Error socketError(std::string_view op, int code) {
  return base::WinError(op, static_cast<unsigned long>(code));
}

base::Result<base::Fd> openSocket(bool v6, bool tcp, std::string_view op) {
  base::StartWinsock();
  SOCKET s = ::WSASocketW(v6 ? AF_INET6 : AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Fail(socketError(op, WSAGetLastError()));
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return base::Fd(static_cast<int>(s));
}

bool adoptSocket(int fd) {
  u_long on = 1;
  ::ioctlsocket(base::Sock(fd), FIONBIO, &on);
  SetHandleInformation(reinterpret_cast<HANDLE>(base::Sock(fd)), HANDLE_FLAG_INHERIT, 0);
  WSAPROTOCOL_INFOW info{};
  int len = sizeof info;
  return ::getsockopt(base::Sock(fd), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info),
                      &len) == 0 &&
         (info.iAddressFamily == AF_INET || info.iAddressFamily == AF_INET6) &&
         info.iProtocol == IPPROTO_TCP;
}

base::Result<bool> startConnect(int fd, const Endpoint& to) {
  sockaddr_storage ss;
  int len = toSockaddr(to, ss);
  if (::connect(base::Sock(fd), reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  if (int e = WSAGetLastError(); e != WSAEWOULDBLOCK) return base::Fail(socketError("connect", e));
  return false;
}

base::Status connectOutcome(int fd) {
  int err = 0;
  int len = sizeof err;
  ::getsockopt(base::Sock(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  if (err != 0) return base::Fail(socketError("connect", err));
  return {};
}

base::Status bindAndListen(int fd, const Endpoint& at, int backlog, std::string_view where) {
  sockaddr_storage ss;
  int len = toSockaddr(at, ss);
  // Winsock's SO_REUSEADDR would let another socket take a port in use; exclusive use is the
  // POSIX meaning of a bound port.
  BOOL one = TRUE;
  ::setsockopt(base::Sock(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&one),
               sizeof one);
  if (::bind(base::Sock(fd), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return base::Fail(socketError(std::string(where) + ": bind", WSAGetLastError()));
  }
  if (::listen(base::Sock(fd), backlog) != 0) {
    return base::Fail(socketError(std::string(where) + ": listen", WSAGetLastError()));
  }
  return {};
}

base::Status shutdownWrite(int fd) {
  if (::shutdown(base::Sock(fd), SD_SEND) != 0) {
    return base::Fail(socketError("shutdown", WSAGetLastError()));
  }
  return {};
}

Attempt recvOnce(int fd, std::span<char> buf) {
  int n = ::recv(base::Sock(fd), buf.data(), clampedSize(buf.size()), 0);
  if (n >= 0) return {Attempt::kDone, static_cast<size_t>(n)};
  int e = WSAGetLastError();
  // A datagram larger than the buffer: its first part is what a POSIX read gives.
  if (e == WSAEMSGSIZE) return {Attempt::kDone, buf.size()};
  if (e == WSAEWOULDBLOCK) return {Attempt::kAgain};
  return {Attempt::kFailed, 0, e};
}

Attempt sendOnce(int fd, std::string_view data) {
  int n = ::send(base::Sock(fd), data.data(), clampedSize(data.size()), 0);
  if (n > 0) return {Attempt::kDone, static_cast<size_t>(n)};
  // Nothing sent is a full buffer: wait for room.
  if (int e = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK; e != WSAEWOULDBLOCK) {
    return {Attempt::kFailed, 0, e};
  }
  return {Attempt::kAgain};
}

Attempt acceptOnce(int fd, base::Fd& conn) {
  SOCKET s = ::accept(base::Sock(fd), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    conn = base::Fd(static_cast<int>(s));
    return {Attempt::kDone};
  }
  int e = WSAGetLastError();
  // A connection that was reset before it was taken is passed over.
  if (e == WSAECONNRESET || e == WSAEINTR) return {Attempt::kRetry};
  if (e == WSAEWOULDBLOCK) return {Attempt::kAgain};
  return {Attempt::kFailed, 0, e};
}

}  // namespace halvorn::p2p::net
