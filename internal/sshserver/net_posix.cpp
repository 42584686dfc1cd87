#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sshserver/net_platform.h"

namespace halvorn::sshserver {

const short kPollIn = POLLIN;
const short kPollOut = POLLOUT;

namespace {

// Connections the system holds until they are accepted: a burst waits there at no cost to the
// process, instead of having its handshakes dropped (a client then retries a second later).
constexpr int kAcceptBacklog = SOMAXCONN;

}  // namespace

base::Result<int> listenLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::ErrnoError("socket", errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port < 0 || port > 65535) {
    ::close(fd);
    return base::Failf("listen tcp 127.0.0.1:{}: invalid port", port);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kAcceptBacklog) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError("listen tcp 127.0.0.1:" + std::to_string(port), err));
  }
  return fd;
}

int localPort(int listener) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

base::Result<int> acceptConn(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return fd;
  int err = errno;
  int kind = 0;
  if (err == EINVAL || err == EBADF) kind = kAcceptClosed;
  if (err == EINTR || err == EAGAIN || err == ECONNABORTED) kind = kAcceptAgain;
  return base::Fail(base::Error(base::ErrnoError("accept", err).Message(), kind));
}

void shutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

bool unreadBytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

void closeSocket(int fd) { ::close(fd); }

void wakeListener(int listener) { ::shutdown(listener, SHUT_RDWR); }

void releaseListener(int listener) { ::close(listener); }

std::string localHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace halvorn::sshserver
