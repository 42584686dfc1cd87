#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "panes/life/console.h"

namespace halvorn::panes {

namespace {

constexpr int sizePollMs = 250;
// A pane host that has not let go of the terminal this long after a signal is not waited for.
constexpr int releaseWaitMs = 1000;

termios saved;
std::atomic<bool> savedValid{false};
std::atomic<int> releaseSocket{-1};
int winchPipe[2] = {-1, -1};

// A terminating signal must not leave the user's terminal raw, nor in a pane host's hands.
void restoreAndDie(int sig) {
  if (int fd = releaseSocket.load(); fd >= 0) {
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, 0, 0};  // the host's end of the connection reads as a hang-up
    ::poll(&p, 1, releaseWaitMs);
  }
  if (savedValid.load()) ::tcsetattr(0, TCSANOW, &saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onWinch(int) {
  int err = errno;
  char b = 1;
  (void)::write(winchPipe[1], &b, 1);
  errno = err;
}

}  // namespace

bool consoleIsTerminal() {
  termios t;
  return ::tcgetattr(0, &t) == 0 && ::tcgetattr(1, &t) == 0;
}

std::optional<std::pair<int, int>> consoleSize() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::pair<int, int>{ws.ws_col, ws.ws_row};
}

base::Result<std::function<void()>> setupConsole() {
  if (::tcgetattr(0, &saved) != 0) return std::unexpected(base::ErrnoError("tcgetattr", errno));
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &raw) != 0) {
    return std::unexpected(base::ErrnoError("tcsetattr", errno));
  }
  savedValid = true;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, restoreAndDie);
  return std::function<void()>([] {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    releaseSocket = -1;
    savedValid = false;
    ::tcsetattr(0, TCSANOW, &saved);
  });
}

std::optional<int> terminalToPass() {
  struct stat in;
  struct stat out;
  if (::fstat(0, &in) != 0 || ::fstat(1, &out) != 0) return std::nullopt;
  if (!S_ISCHR(in.st_mode) || !S_ISCHR(out.st_mode) || in.st_rdev != out.st_rdev) {
    return std::nullopt;
  }
  return 0;
}

void releaseOnSignal(const base::Conn& socket) { releaseSocket = socket.Native(); }

std::function<void()> watchSize(std::pair<int, int> reported,
                                std::function<void(int cols, int rows)> resize) {
  if (winchPipe[0] < 0 && ::pipe2(winchPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    winchPipe[0] = winchPipe[1] = -1;
  }
  if (winchPipe[1] >= 0) {
    struct sigaction sa {};
    sa.sa_handler = onWinch;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread watcher([stop, last = reported, resize = std::move(resize)]() mutable {
    while (!stop->load()) {
      auto now = consoleSize();
      if (now && *now != last) {
        last = *now;
        resize(now->first, now->second);
      }
      pollfd p{winchPipe[0], POLLIN, 0};
      if (::poll(&p, winchPipe[0] >= 0 ? 1 : 0, sizePollMs) > 0) {
        char drain[64];
        while (::read(winchPipe[0], drain, sizeof drain) > 0) {
        }
      }
    }
  });
  auto shared = std::make_shared<std::thread>(std::move(watcher));
  return [stop, shared] {
    stop->store(true);
    if (winchPipe[1] >= 0) onWinch(0);
    if (shared->joinable()) shared->join();
  };
}

base::Result<ConsoleReady> waitConsole(const base::Conn& socket) {
  pollfd p[2] = {{0, POLLIN, 0}, {socket.Native(), POLLIN, 0}};
  while (::poll(p, 2, -1) < 0) {
    if (errno != EINTR) return std::unexpected(base::ErrnoError("poll", errno));
  }
  return ConsoleReady{p[0].revents != 0, p[1].revents != 0};
}

long readInput(std::span<char> buf) {
  while (true) {
    ssize_t n = ::read(0, buf.data(), buf.size());
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace halvorn::panes
