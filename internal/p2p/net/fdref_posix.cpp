#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "p2p/net/fdref_platform.h"

namespace halvorn::p2p::net {
namespace {

// A Context has no descriptor to wait on, so a wait bound to one wakes this often to look.
constexpr auto kContextPollInterval = std::chrono::milliseconds(50);
// Without a Context only Close (which wakes the poll) and the deadline end a wait.
constexpr auto kPlainPollSlice = std::chrono::hours(1);

}  // namespace

void closeSocket(int fd) { ::close(fd); }

void shutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

std::chrono::milliseconds pollSlice(bool withContext) {
  return withContext ? kContextPollInterval : std::chrono::milliseconds(kPlainPollSlice);
}

base::Result<bool> pollOnce(int fd, bool writable, int ms) {
  pollfd p{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
  int n = ::poll(&p, 1, ms);
  if (n < 0 && errno != EINTR) return base::Fail(base::ErrnoError("poll", errno));
  return n > 0;
}

}  // namespace halvorn::p2p::net
