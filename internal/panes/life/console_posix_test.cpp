#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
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

}  // namespace
}  // namespace halvorn::panes
