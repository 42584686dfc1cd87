#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "spawn_detached.h"

namespace halvorn {
namespace {

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void execDetached(const char* program, char* const argv[], int reportFd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  if (reportFd > 3) close_range(3, static_cast<unsigned>(reportFd) - 1, 0);
  close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
  execv(program, argv);
  int err = errno;
  (void)!write(reportFd, &err, sizeof err);
  _exit(127);
}

}  // namespace

base::Status spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return base::Fail(base::ErrnoError("pipe", errno));
  pid_t middle = fork();
  if (middle < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    return base::Fail(base::ErrnoError("fork", err));
  }
  if (middle == 0) {
    // The middle child leads a new session and exits at once, so the program is nobody's
    // child but init's (or a subreaper's) and leaves no zombie behind.
    close(report[0]);
    setsid();
    pid_t child = fork();
    if (child == 0) execDetached(program.c_str(), argv.data(), report[1]);
    if (child < 0) {
      int err = errno;
      (void)!write(report[1], &err, sizeof err);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    return base::Fail(base::ErrnoError("fork/exec " + program, err));
  }
  return {};
}

}  // namespace halvorn
