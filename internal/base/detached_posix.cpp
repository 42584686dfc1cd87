#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/detached.h"
#include "base/quote.h"
#include "base/socket.h"
#include "base/strings.h"

extern char** environ;

namespace halvorn::base {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  for (const auto& dir : Split(path ? path : "", ":")) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return Failf("exec: {}: executable file not found in $PATH", Quote(name));
}

// Runs in the grandchild between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char* path, char* const* argv, int devNull, int errPipe) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  dup2(devNull, 0);
  dup2(devNull, 1);
  dup2(devNull, 2);
  if (errPipe > 3) close_range(3, errPipe - 1, 0);
  close_range(errPipe + 1, ~0U, 0);
  execve(path, argv, environ);
  int err = errno;
  (void)!write(errPipe, &err, sizeof err);
  _exit(127);
}

}  // namespace

Status StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = lookPath(argv[0]);
  if (!path) return Fail(path.error());

  // Everything the children need is built before fork: after it only async-signal-safe calls.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull.Valid()) return Fail(ErrnoError("open /dev/null", errno));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", errno));
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);

  pid_t middle = ::fork();
  if (middle < 0) return Fail(ErrnoError(fmt::format("fork/exec {}", *path), errno));
  if (middle == 0) {
    setsid();
    pid_t child = _Fork();
    if (child == 0) execChild(path->c_str(), cargv.data(), devNull.Get(), writeEnd.Get());
    if (child < 0) {
      int err = errno;
      (void)!write(writeEnd.Get(), &err, sizeof err);
    }
    _exit(0);
  }
  writeEnd.Reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  // The pipe closes on a successful exec; a failed one sends its errno first.
  int err = 0;
  ssize_t n;
  while ((n = ::read(readEnd.Get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof err)) {
    return Fail(ErrnoError(fmt::format("fork/exec {}", *path), err));
  }
  return {};
}

}  // namespace halvorn::base
