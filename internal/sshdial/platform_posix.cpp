#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sshdial/platform.h"

namespace halvorn::sshdial {

const char* const kNullDevice = "/dev/null";
const bool kLendTCP = true;

base::Result<int> dupSocket(int fd) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return base::Fail(base::ErrnoError("dup", errno));
  return d;
}

void setNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void shutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

void closeSocket(int fd) { ::close(fd); }

void setBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

base::Result<Ready> waitSocket(int fd, bool wantWrite, int wakeFd, int timeoutMs) {
  pollfd set[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                   {wakeFd, POLLIN, 0}};
  int n = ::poll(set, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (n < 0 && errno != EINTR) return base::Fail(base::ErrnoError("poll", errno));
  Ready r;
  if (n > 0) r.woken = wakeFd >= 0 && set[1].revents != 0;
  return r;
}

}  // namespace halvorn::sshdial
