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

// A dial gives every address at least this long, as long as the caller's deadline allows.
constexpr auto kMinDialPerAddress = std::chrono::seconds(2);
// The resolver has no deadline of its own; a waiter looks at its Context this often.
constexpr auto kLookupPollInterval = std::chrono::milliseconds(50);
constexpr int kListenBacklog = 128;

base::Error ctxError(const base::Context& ctx) {
  auto err = ctx.Err();
  return err ? *err : base::ErrTimeout;
}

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

bool isAddressLiteral(std::string_view host) {
  sockaddr_storage ss;
  socklen_t len;
  return fillAddr(std::string(host), 0, ss, len);
}

// One connect attempt to an address literal, finished by `deadline` or the end of `ctx`.
base::Result<base::Fd> connectOne(const base::Context& ctx, const std::string& ip, int port,
                                  int type, Clock::time_point deadline) {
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

}  // namespace

base::Result<base::Fd> dial(const base::Context& ctx, std::string_view host, int port, bool tcp) {
  const int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
  auto where = fmt::format("dial {} {}", tcp ? "tcp" : "udp", JoinHostPort(host, port));
  if (port < 0 || port > 65535) return base::Fail(base::Error(where + ": invalid port"));
  auto addrs = LookupHost(ctx, host);
  if (!addrs) return base::Fail(addrs.error().Wrap(where));
  std::optional<base::Error> last;
  for (size_t i = 0; i < addrs->size(); ++i) {
    if (ctx.Done()) return base::Fail(ctxError(ctx).Wrap(where));
    auto left = ctx.Remaining();
    auto share = left / static_cast<long>(addrs->size() - i);
    if (share < kMinDialPerAddress) share = std::min<Clock::duration>(kMinDialPerAddress, left);
    auto fd = connectOne(ctx, (*addrs)[i], port, type, Clock::now() + share);
    if (fd) return fd;
    last = fd.error();
  }
  if (!last) return base::Fail(base::Error(where + ": no addresses"));
  return base::Fail(last->Wrap(where));
}
base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, std::string_view host) {
  if (isAddressLiteral(host)) return std::vector<std::string>{std::string(host)};
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<std::string> addrs;
  };
  auto state = std::make_shared<Lookup>();
  // The thread owns its state through the shared pointer, so a waiter that gives up first
  // leaves it nothing freed to touch.
  std::thread([state, name = std::string(host)] {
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
    {
      std::lock_guard lock(state->mu);
      state->rc = rc;
      state->addrs = std::move(addrs);
      state->done = true;
    }
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mu);
  while (!state->done) {
    if (ctx.Done()) return base::Fail(ctxError(ctx).Wrap("lookup " + std::string(host)));
    auto until = std::min(Clock::now() + ctx.Remaining(), Clock::now() + kLookupPollInterval);
    state->cv.wait_until(lock, until);
  }
  if (state->rc != 0) {
    return base::Failf("lookup {}: {}", host, ::gai_strerror(state->rc));
  }
  if (state->addrs.empty()) return base::Failf("lookup {}: no addresses", host);
  return state->addrs;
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
