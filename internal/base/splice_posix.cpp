#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/splice_platform.h"

namespace halvorn::base {
namespace {

constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

// Until `fd` is ready for `events`; a hang-up or failure counts as ready, for the next call to
// report. No deadline: Shutdown of the connection ends the wait.
void waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// A read failure as Conn::Read reports it.
Error readFailure(int err) {
  if (err == EBADF || err == ENOTCONN) return ErrClosed;
  return ErrnoError("read", err);
}

// splice(2) into a socket has no MSG_NOSIGNAL: SIGPIPE is held off this thread while it runs,
// and one that a write to a closed peer raised is taken back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  void takeBack() {
    if (wasPending_) return;
    timespec now{};
    while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

}  // namespace

std::optional<KernelCopyEnd> KernelCopy(Conn& in, Conn& out, size_t window) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  Fd from(ends[0]), to(ends[1]);
  // The pipe holds what is between the two sockets: no more than the window.
  (void)::fcntl(to.Get(), F_SETPIPE_SZ, static_cast<int>(window));
  SigpipeHeld held;
  bool moved = false;
  while (true) {
    ssize_t n = ::splice(in.Native(), nullptr, to.Get(), nullptr, window, kSpliceFlags);
    if (n == 0) return KernelCopyEnd{Status{}};
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN) {
        waitFor(in.Native(), POLLIN);
        continue;
      }
      if (!moved && (err == EINVAL || err == ENOSYS)) return std::nullopt;
      return KernelCopyEnd{Status(Fail(readFailure(err)))};
    }
    moved = true;
    for (auto left = static_cast<size_t>(n); left > 0;) {
      ssize_t m = ::splice(from.Get(), nullptr, out.Native(), nullptr, left, kSpliceFlags);
      if (m > 0) {
        left -= static_cast<size_t>(m);
        continue;
      }
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && errno == EAGAIN) {
        waitFor(out.Native(), POLLOUT);
        continue;
      }
      if (m < 0 && errno == EPIPE) held.takeBack();
      return KernelCopyEnd{};
    }
  }
}

}  // namespace halvorn::base
