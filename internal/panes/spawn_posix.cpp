#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "panes/hostlife.h"

extern char** environ;

namespace halvorn::panes {

base::Status spawnHost(const std::string& path) {
  // Everything the children need is made before fork: only async-signal-safe calls after it.
  const char* argv[] = {path.c_str(), "panehost", nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(base::ErrnoError("pipe", errno));
  pid_t mid = ::fork();
  if (mid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(base::ErrnoError("fork", err));
  }
  if (mid == 0) {
    // The middle process leaves the caller's session and exits at once, so the pane host is
    // nobody's child to wait for and outlives the caller.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(path.c_str(), const_cast<char* const*>(argv), environ);
    int err = errno;
    (void)::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    return std::unexpected(base::ErrnoError("start " + path, err));
  }
  return {};
}

}  // namespace halvorn::panes
