#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "p2p/net/conn_platform.h"

namespace halvorn::p2p::net {
namespace {

socklen_t toSockaddr(const Endpoint& e, sockaddr_storage& ss) {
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

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// A finished call's count, or how the failed call stands.
Attempt attempt(ssize_t n) {
  if (n >= 0) return {Attempt::kDone, static_cast<size_t>(n)};
  const int err = errno;
  if (err == EINTR) return {Attempt::kRetry};
  if (wouldBlock(err)) return {Attempt::kAgain};
  return {Attempt::kFailed, 0, err};
}

}  // namespace

bool ipFromText(bool v6, const char* text, unsigned char* ip) {
  return ::inet_pton(v6 ? AF_INET6 : AF_INET, text, ip) == 1;
}

std::string ipText(const Endpoint& e) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(e.v6 ? AF_INET6 : AF_INET, e.ip.data(), text, sizeof text);
  return text;
}

std::optional<Endpoint> socketEndpoint(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return std::nullopt;
  return fromSockaddr(sa);
}

int resolveEndpoints(const std::string& name, std::vector<Endpoint>& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  for (auto* ai = res; rc == 0 && ai; ai = ai->ai_next) {
    if (auto e = fromSockaddr(ai->ai_addr)) found.push_back(*e);
  }
  if (res) ::freeaddrinfo(res);
  return rc;
}

base::Error lookupError(std::string_view host, int rc) {
  return base::Errorf("lookup {}: {}", host, ::gai_strerror(rc));
}

base::Error socketError(std::string_view op, int code) { return base::ErrnoError(op, code); }

base::Result<base::Fd> openSocket(bool v6, bool tcp, std::string_view op) {
  const int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
  base::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return base::Fail(base::ErrnoError(op, errno));
  return fd;
}

bool adoptSocket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  int domain = 0, protocol = 0;
  socklen_t len = sizeof domain;
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
  len = sizeof protocol;
  ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len);
  return (domain == AF_INET || domain == AF_INET6) && protocol == IPPROTO_TCP;
}

base::Result<bool> startConnect(int fd, const Endpoint& to) {
  sockaddr_storage ss;
  socklen_t len = toSockaddr(to, ss);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  if (errno != EINPROGRESS) return base::Fail(base::ErrnoError("connect", errno));
  return false;
}

base::Status connectOutcome(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return base::Fail(base::ErrnoError("connect", err));
  return {};
}

base::Status bindAndListen(int fd, const Endpoint& at, int backlog, std::string_view where) {
  sockaddr_storage ss;
  socklen_t len = toSockaddr(at, ss);
  // A port held only by closed connections (TIME_WAIT) is taken again at once; one in use stays
  // refused.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return base::Fail(base::ErrnoError(std::string(where) + ": bind", errno));
  }
  if (::listen(fd, backlog) != 0) {
    return base::Fail(base::ErrnoError(std::string(where) + ": listen", errno));
  }
  return {};
}

base::Status shutdownWrite(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) return base::Fail(base::ErrnoError("shutdown", errno));
  return {};
}

Attempt recvOnce(int fd, std::span<char> buf) {
  return attempt(::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT));
}

Attempt sendOnce(int fd, std::string_view data) {
  ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Nothing sent is a full buffer: wait for room.
  return n == 0 ? Attempt{Attempt::kAgain} : attempt(n);
}

Attempt acceptOnce(int fd, base::Fd& conn) {
  int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c >= 0) {
    conn = base::Fd(c);
    return {Attempt::kDone};
  }
  // A connection that was reset before it was taken is passed over.
  if (errno == ECONNABORTED) return {Attempt::kRetry};
  return attempt(c);
}

}  // namespace halvorn::p2p::net
