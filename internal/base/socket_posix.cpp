#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/socket.h"

namespace halvorn::base {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// A full backlog refuses a non-blocking connect at once (EAGAIN): the peer is busy, so the dial
// tries again, pausing longer each time, until its deadline.
constexpr std::chrono::milliseconds kBusyRetryFirst{1};
constexpr std::chrono::milliseconds kBusyRetryMax{50};

// Waits for `events` on fd until the deadline. Returns ok, ErrTimeout or an errno error.
Status waitFd(int fd, short events, Deadline deadline) {
  while (true) {
    int timeoutMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Fail(ErrTimeout);
      timeoutMs = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Fail(ErrnoError("poll", errno));
  }
}

bool fillAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

Result<size_t> Conn::Read(std::span<char> buf, Deadline deadline) {
  if (!fd_.Valid()) return Fail(ErrClosed);
  while (true) {
    ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EBADF || errno == ENOTCONN) return Fail(ErrClosed);
      return Fail(ErrnoError("read", errno));
    }
    if (auto w = waitFd(fd_.Get(), POLLIN, deadline); !w) return Fail(w.error());
  }
}

Status Conn::Write(std::string_view data, Deadline deadline) {
  if (!fd_.Valid()) return Fail(ErrClosed);
  while (!data.empty()) {
    ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto w = waitFd(fd_.Get(), POLLOUT, deadline); !w) return Fail(w.error());
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == EBADF)) return Fail(ErrClosed);
    return Fail(ErrnoError("write", errno));
  }
  return {};
}

Result<size_t> Conn::TryWrite(std::string_view data) {
  if (!fd_.Valid()) return Fail(ErrClosed);
  for (;;) {
    ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    if (errno == EPIPE || errno == EBADF) return Fail(ErrClosed);
    return Fail(ErrnoError("write", errno));
  }
}

void Conn::ShutdownWrite() {
  if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_WR);
}

void Conn::Shutdown() {
  if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_RDWR);
}

Status WriteWithDescriptor(Conn& conn, std::string_view data, int fd, Deadline deadline) {
  if (!conn.Valid()) return Fail(ErrClosed);
  if (data.empty()) return Failf("write: a descriptor needs at least one byte to ride on");
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  while (true) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n = ::sendmsg(conn.Native(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) return conn.Write(data.substr(static_cast<size_t>(n)), deadline);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto w = waitFd(conn.Native(), POLLOUT, deadline); !w) return Fail(w.error());
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == EBADF)) return Fail(ErrClosed);
    return Fail(ErrnoError("write", errno));
  }
}

Result<size_t> ReadWithDescriptor(Conn& conn, std::span<char> buf, Fd& received,
                                  Deadline deadline) {
  if (!conn.Valid()) return Fail(ErrClosed);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  while (true) {
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(conn.Native(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n >= 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        for (size_t at = 0; CMSG_LEN(at + sizeof(int)) <= c->cmsg_len; at += sizeof(int)) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + at, sizeof fd);
          received.Reset(fd);
        }
      }
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EBADF || errno == ENOTCONN) return Fail(ErrClosed);
      return Fail(ErrnoError("read", errno));
    }
    if (auto w = waitFd(conn.Native(), POLLIN, deadline); !w) return Fail(w.error());
  }
}

Result<unsigned> PeerUID(const Conn& conn) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn.Native(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Fail(ErrnoError("peer credentials", errno));
  }
  return static_cast<unsigned>(cred.uid);
}

unsigned OwnUID() { return static_cast<unsigned>(::geteuid()); }

Result<Listener> Listener::ListenUnix(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddr(path, addr)) return Failf("listen unix {}: path too long", path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return Fail(ErrnoError("socket", errno));
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(ErrnoError(fmt::format("listen unix {}: bind", path), errno));
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Fail(ErrnoError(fmt::format("listen unix {}: chmod", path), err));
  }
  if (::listen(fd.Get(), 512) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Fail(ErrnoError(fmt::format("listen unix {}: listen", path), err));
  }
  return Listener(std::move(fd));
}

Result<Conn> Listener::Accept() {
  while (true) {
    if (closed_.load()) return Fail(ErrClosed);
    int fd = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (closed_.load()) {
        ::close(fd);
        return Fail(ErrClosed);
      }
      return Conn(Fd(fd));
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (closed_.load()) return Fail(ErrClosed);
    return Fail(ErrnoError("accept", errno));
  }
}

void Listener::Close() {
  if (closed_.exchange(true)) return;
  if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_RDWR);
}

Result<Conn> DialUnix(const std::string& path, Deadline deadline) {
  sockaddr_un addr;
  if (!fillAddr(path, addr)) return Failf("dial unix {}: path too long", path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return Fail(ErrnoError("socket", errno));
  for (auto pause = kBusyRetryFirst;; pause = std::min(2 * pause, kBusyRetryMax)) {
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    if (err == EAGAIN) {
      auto now = Clock::now();
      if (deadline && now >= *deadline) {
        return Fail(ErrnoError(fmt::format("dial unix {}", path), err));
      }
      std::this_thread::sleep_for(deadline ? std::min<Clock::duration>(pause, *deadline - now)
                                           : Clock::duration(pause));
      continue;
    }
    if (err != EINPROGRESS) return Fail(ErrnoError(fmt::format("dial unix {}", path), err));
    if (auto w = waitFd(fd.Get(), POLLOUT, deadline); !w) return Fail(w.error());
    err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Fail(ErrnoError(fmt::format("dial unix {}", path), err));
    break;
  }
  int flags = ::fcntl(fd.Get(), F_GETFL);
  ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return Conn(std::move(fd));
}

Result<std::pair<Conn, Conn>> ConnPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(ErrnoError("socketpair", errno));
  }
  return std::pair{Conn(Fd(fds[0])), Conn(Fd(fds[1]))};
}

Result<std::vector<size_t>> WaitReadable(std::span<const Conn* const> conns, Deadline deadline) {
  std::vector<pollfd> set;
  set.reserve(conns.size());
  for (const Conn* c : conns) set.push_back(pollfd{c->Native(), POLLIN, 0});
  while (true) {
    int timeoutMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeoutMs = left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    int n = ::poll(set.data(), set.size(), timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError("poll", errno));
    std::vector<size_t> ready;
    for (size_t i = 0; i < set.size(); ++i) {
      if (set[i].revents != 0) ready.push_back(i);
    }
    if (!ready.empty() || timeoutMs == 0 || (deadline && Clock::now() >= *deadline)) return ready;
  }
}

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace halvorn::base
