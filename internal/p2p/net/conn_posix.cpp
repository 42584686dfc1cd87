#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "p2p/net/conn_platform.h"
#include "p2p/net/fdref.h"
#include "p2p/net/net.h"

namespace halvorn::p2p::net {
namespace {

constexpr int kListenBacklog = 128;

}  // namespace

Addr sockAddr(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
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
bool fillAddr(const std::string& ip, int port, sockaddr_storage& ss, socklen_t& len) {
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
  sockaddr_storage ss;
  socklen_t len;
  return fillAddr(std::string(host), 0, ss, len);
}

base::Result<base::Fd> connectOne(const base::Context& ctx, const std::string& ip, int port,
                                  bool tcp, Clock::time_point deadline) {
  const int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
  sockaddr_storage ss;
  socklen_t len;
  if (!fillAddr(ip, port, ss, len)) return base::Failf("bad address {}", ip);
  base::Fd fd(::socket(ss.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("socket", errno));
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&ss), len) == 0) return fd;
  if (errno != EINPROGRESS) return base::Fail(base::ErrnoError("connect", errno));
  FdRef waiter(-1);
  auto w = waiter.Wait(fd.Get(), true, deadline, &ctx);
  if (!w) return base::Fail(w.error());
  int err = 0;
  socklen_t errLen = sizeof err;
  ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &errLen);
  if (err != 0) return base::Fail(base::ErrnoError("connect", err));
  return fd;
}

Resolved resolveName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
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
  return base::Errorf("lookup {}: {}", host, ::gai_strerror(rc));
}

SocketConn::SocketConn(base::Fd fd, bool tcp)
    : ref_(std::make_unique<FdRef>(fd.Release())), tcp_(tcp) {}

SocketConn::~SocketConn() = default;

std::shared_ptr<SocketConn> SocketConn::Adopt(base::Fd fd) {
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
  int domain = 0, protocol = 0;
  socklen_t len = sizeof domain;
  ::getsockopt(fd.Get(), SOL_SOCKET, SO_DOMAIN, &domain, &len);
  len = sizeof protocol;
  ::getsockopt(fd.Get(), SOL_SOCKET, SO_PROTOCOL, &protocol, &len);
  bool tcp = (domain == AF_INET || domain == AF_INET6) && protocol == IPPROTO_TCP;
  return std::shared_ptr<SocketConn>(new SocketConn(std::move(fd), tcp));
}

base::Result<size_t> SocketConn::Read(std::span<char> buf) {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  if (ref_->Expired(false)) return base::Fail(base::ErrTimeout);
  while (true) {
    ssize_t n = ::recv(use.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (ref_->Closed()) return base::Fail(base::ErrClosed);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Fail(base::ErrnoError("read", errno));
    }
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
    ssize_t n = ::send(use.fd(), data.data() + r.n, data.size() - r.n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (ref_->Closed()) {
      r.status = base::Fail(base::ErrClosed);
      return r;
    }
    if (n > 0) {
      r.n += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      r.status = base::Fail(base::ErrnoError("write", errno));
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
  if (::shutdown(use.fd(), SHUT_WR) != 0) return base::Fail(base::ErrnoError("shutdown", errno));
  return {};
}

base::Result<std::unique_ptr<Listener>> Listener::ListenTCP(std::string_view host, int port) {
  sockaddr_storage ss;
  socklen_t len;
  auto where = "listen tcp " + JoinHostPort(host, port);
  if (!fillAddr(std::string(host), port, ss, len)) {
    return base::Fail(base::Error(where + ": not an IP address"));
  }
  base::Fd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return base::Fail(base::ErrnoError(where + ": socket", errno));
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return base::Fail(base::ErrnoError(where + ": bind", errno));
  }
  if (::listen(fd.Get(), kListenBacklog) != 0) {
    return base::Fail(base::ErrnoError(where + ": listen", errno));
  }
  int bound = sockAddr(fd.Get(), false).port;
  return std::unique_ptr<Listener>(new Listener(std::move(fd), bound));
}

base::Result<std::shared_ptr<SocketConn>> Listener::Accept() {
  FdUse use(*ref_);
  if (!use.ok()) return base::Fail(base::ErrClosed);
  while (true) {
    int fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (ref_->Closed()) {
      if (fd >= 0) ::close(fd);
      return base::Fail(base::ErrClosed);
    }
    if (fd >= 0) return SocketConn::Adopt(base::Fd(fd));
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Fail(base::ErrnoError("accept", errno));
    }
    if (auto w = ref_->Wait(use.fd(), false, std::nullopt, nullptr); !w) {
      return base::Fail(w.error());
    }
  }
}

}  // namespace halvorn::p2p::net
