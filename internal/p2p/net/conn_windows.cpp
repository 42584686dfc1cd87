#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/socket_windows.h"
#include "base/win32.h"
#include "p2p/net/conn_platform.h"
#include "p2p/net/fdref.h"
#include "p2p/net/net.h"

// Winsock handles fit the descriptor type (kernel handles keep to 32 bits). Every socket is
// non-blocking and made without inheritance, as POSIX makes them close-on-exec.

namespace halvorn::p2p::net {
namespace {

constexpr int kListenBacklog = 128;

base::Error wsaError(std::string_view op, int err) {
  return base::WinError(op, static_cast<unsigned long>(err));
}

// A new non-blocking, non-inherited socket; -1 with the error in WSAGetLastError.
int newSocket(int family, int type) {
  base::StartWinsock();
  SOCKET s =
      ::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return static_cast<int>(s);
}

}  // namespace

Addr sockAddr(int fd, bool peer) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  int rc = peer ? ::getpeername(base::Sock(fd), reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(base::Sock(fd), reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return {text, ntohs(a->sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return {text, ntohs(a->sin6_port)};
  }
  return {};
}

namespace {

// Fills `ss` from an address literal and a port; false when `ip` is not one.
bool fillAddr(const std::string& ip, int port, sockaddr_storage& ss, int& len) {
  std::memset(&ss, 0, sizeof ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

bool isAddressLiteral(std::string_view host) {
  base::StartWinsock();
  sockaddr_storage ss;
  int len;
  return fillAddr(std::string(host), 0, ss, len);
}

base::Result<base::Fd> connectOne(const base::Context& ctx, const std::string& ip, int port,
                                  bool tcp, Clock::time_point deadline) {
  const int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
  sockaddr_storage ss;
  int len;
  if (!fillAddr(ip, port, ss, len)) return base::Failf("bad address {}", ip);
  base::Fd fd(newSocket(ss.ss_family, type));
  if (!fd.Valid()) return base::Fail(wsaError("socket", WSAGetLastError()));
  if (::connect(base::Sock(fd.Get()), reinterpret_cast<sockaddr*>(&ss), len) == 0) return fd;
  if (int e = WSAGetLastError(); e != WSAEWOULDBLOCK) return base::Fail(wsaError("connect", e));
  FdRef waiter(-1);
  auto w = waiter.Wait(fd.Get(), true, deadline, &ctx);
  if (!w) return base::Fail(w.error());
  int err = 0;
  int errLen = sizeof err;
  ::getsockopt(base::Sock(fd.Get()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errLen);
  if (err != 0) return base::Fail(wsaError("connect", err));
  return fd;
}

Resolved resolveName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  base::StartWinsock();
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  std::vector<std::string> addrs;
  for (auto* ai = res; rc == 0 && ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text,
                  sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text,
                  sizeof text);
    } else {
      continue;
    }
    if (std::find(addrs.begin(), addrs.end(), text) == addrs.end()) addrs.emplace_back(text);
  }
  if (res) ::freeaddrinfo(res);
  return {rc, std::move(addrs)};
}

base::Error lookupError(std::string_view host, int rc) {
  return wsaError("lookup " + std::string(host), rc);
}

SocketConn::SocketConn(base::Fd fd, bool tcp)
    : ref_(std::make_unique<FdRef>(fd.Release())), tcp_(tcp) {}

SocketConn::~SocketConn() = default;

std::shared_ptr<SocketConn> SocketConn::Adopt(base::Fd fd) {
  u_long on = 1;
  ::ioctlsocket(base::Sock(fd.Get()), FIONBIO, &on);
  SetHandleInformation(reinterpret_cast<HANDLE>(base::Sock(fd.Get())), HANDLE_FLAG_INHERIT, 0);
  WSAPROTOCOL_INFOW info{};
  int len = sizeof info;
  bool tcp = ::getsockopt(base::Sock(fd.Get()), SOL_SOCKET, SO_PROTOCOL_INFOW,
                          reinterpret_cast<char*>(&info), &len) == 0 &&
             (info.iAddressFamily == AF_INET || info.iAddressFamily == AF_INET6) &&
             info.iProtocol == IPPROTO_TCP;
  return std::shared_ptr<SocketConn>(new SocketConn(std::move(fd), tcp));
}

base::Result<size_t> SocketConn::Read(std::span<char> buf) {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  if (ref_->Expired(false)) return base::Fail(base::ErrTimeout);
  while (true) {
    const int want = static_cast<int>(std::min<size_t>(buf.size(), INT_MAX));
    int n = ::recv(base::Sock(use.fd()), buf.data(), want, 0);
    if (ref_->Closed()) return base::Fail(base::ErrClosed);
    if (n >= 0) return static_cast<size_t>(n);
    int e = WSAGetLastError();
    // A datagram larger than the buffer: its first part is what a POSIX read gives.
    if (e == WSAEMSGSIZE) return buf.size();
    if (e != WSAEWOULDBLOCK) return base::Fail(wsaError("read", e));
    if (auto w = waitBound(*ref_, use.fd(), false); !w) return base::Fail(w.error());
  }
}

WriteResult SocketConn::Write(std::string_view data) {
  WriteResult r;
  FdUse use(*ref_);
  if (!use.ok()) {
    r.status = base::Fail(base::ErrClosed);
    return r;
  }
  if (ref_->Expired(true)) {
    r.status = base::Fail(base::ErrTimeout);
    return r;
  }
  while (r.n < data.size()) {
    const int want = static_cast<int>(std::min<size_t>(data.size() - r.n, INT_MAX));
    int n = ::send(base::Sock(use.fd()), data.data() + r.n, want, 0);
    if (ref_->Closed()) {
      r.status = base::Fail(base::ErrClosed);
      return r;
    }
    if (n > 0) {
      r.n += static_cast<size_t>(n);
      continue;
    }
    if (int e = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK; e != WSAEWOULDBLOCK) {
      r.status = base::Fail(wsaError("write", e));
      return r;
    }
    if (auto w = waitBound(*ref_, use.fd(), true); !w) {
      r.status = base::Fail(w.error());
      return r;
    }
  }
  return r;
}

base::Status SocketConn::CloseWrite() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  if (::shutdown(base::Sock(use.fd()), SD_SEND) != 0) {
    return base::Fail(wsaError("shutdown", WSAGetLastError()));
  }
  return {};
}

base::Result<std::unique_ptr<Listener>> Listener::ListenTCP(std::string_view host, int port) {
  sockaddr_storage ss;
  int len;
  auto where = "listen tcp " + JoinHostPort(host, port);
  if (!fillAddr(std::string(host), port, ss, len)) {
    return base::Fail(base::Error(where + ": not an IP address"));
  }
  base::Fd fd(newSocket(ss.ss_family, SOCK_STREAM));
  if (!fd.Valid()) return base::Fail(wsaError(where + ": socket", WSAGetLastError()));
  // Winsock's SO_REUSEADDR would let another socket take a port in use; exclusive use is the
  // POSIX meaning of a bound port.
  BOOL one = TRUE;
  ::setsockopt(base::Sock(fd.Get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&one),
               sizeof one);
  if (::bind(base::Sock(fd.Get()), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return base::Fail(wsaError(where + ": bind", WSAGetLastError()));
  }
  if (::listen(base::Sock(fd.Get()), kListenBacklog) != 0) {
    return base::Fail(wsaError(where + ": listen", WSAGetLastError()));
  }
  int bound = sockAddr(fd.Get(), false).port;
  return std::unique_ptr<Listener>(new Listener(std::move(fd), bound));
}

base::Result<std::shared_ptr<SocketConn>> Listener::Accept() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  while (true) {
    SOCKET s = ::accept(base::Sock(use.fd()), nullptr, nullptr);
    if (ref_->Closed()) {
      if (s != INVALID_SOCKET) ::closesocket(s);
      return base::Fail(base::ErrClosed);
    }
    if (s != INVALID_SOCKET) return SocketConn::Adopt(base::Fd(static_cast<int>(s)));
    int e = WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAEINTR) continue;
    if (e != WSAEWOULDBLOCK) return base::Fail(wsaError("accept", e));
    if (auto w = ref_->Wait(use.fd(), false, std::nullopt, nullptr); !w) {
      return base::Fail(w.error());
    }
  }
}

}  // namespace halvorn::p2p::net
