#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "panes/life/console.h"

namespace halvorn::panes {
namespace {

using namespace std::chrono_literals;
using Size = std::pair<int, int>;

// Standard output on a pseudo terminal of a chosen size for the test's length, as an attach
// client's console is.
class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ::fflush(stdout);
    saved_ = ::dup(1);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(::dup2(slave_, 1), 1);
  }
  void TearDown() override {
    if (saved_ >= 0) ::dup2(saved_, 1), ::close(saved_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  void setSize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  int master_ = -1, slave_ = -1, saved_ = -1;
};

// The sizes a watcher reported, for the test to wait on.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Size> sizes;
  void add(int c, int r) {
    std::lock_guard lock(mu);
    sizes.emplace_back(c, r);
    cv.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return sizes.size() >= n; });
  }
};

// A size watcher reporting into `got`, stopped however the test leaves.
class Watching {
 public:
  Watching(Size reported, Reports& got)
      : stop_(watchSize(reported, [&got](int c, int r) { got.add(c, r); })) {}
  ~Watching() { stop_(); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  std::function<void()> stop_;
};

// A terminal resized between the attach request and the watcher's start must not keep the
// window at the size the request carried.
TEST_F(TerminalOutput, SizeWatchReportsAChangeMadeBeforeItStarted) {
  setSize(77, 33);
  Reports got;
  {
    Watching w({70, 24}, got);
    ASSERT_TRUE(got.waitFor(1));
    setSize(100, 40);
    ASSERT_TRUE(got.waitFor(2));
  }
  std::lock_guard lock(got.mu);
  EXPECT_EQ(got.sizes, (std::vector<Size>{{77, 33}, {100, 40}}));
}

TEST_F(TerminalOutput, SizeWatchReportsNothingWhileTheSizeIsTheReportedOne) {
  setSize(70, 24);
  Reports got;
  {
    Watching w({70, 24}, got);
    std::this_thread::sleep_for(600ms);  // three of the watcher's checks
  }
  std::lock_guard lock(got.mu);
  EXPECT_TRUE(got.sizes.empty());
}

// A terminating signal while a pane host holds the terminal: the host hears of the end first,
// and only once it has let go (its end of the connection closed) is the terminal restored.
TEST(ConsoleSignal, TerminatingSignalRestoresOnlyOnceThePaneHostLetGo) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(slave, 0);
    ::close(sv[1]);
    base::Conn toHost{base::Fd(sv[0])};
    if (!setupConsole()) ::_exit(2);
    releaseOnSignal(toHost);
    sigset_t term;  // the test runner may have blocked it
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    ::raise(SIGTERM);
    ::_exit(3);
  }
  ::close(sv[0]);
  ::close(slave);
  auto raw = [master] {
    termios t{};
    ::tcgetattr(master, &t);
    return (t.c_lflag & ICANON) == 0;
  };
  pollfd p{sv[1], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the host hears of the end";
  char b;
  EXPECT_EQ(::read(sv[1], &b, 1), 0);
  std::this_thread::sleep_for(100ms);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still waiting for the host";
  EXPECT_TRUE(raw()) << "not restored while the host holds the terminal";
  ::shutdown(sv[1], SHUT_RDWR);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(raw()) << "restored once the host let go";
  ::close(sv[1]);
  ::close(master);
}

}  // namespace
}  // namespace halvorn::panes
