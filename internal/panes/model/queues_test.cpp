#include "panes/model/queues.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "panes/client.h"

namespace halvorn::panes {
namespace {

// A program input that blocks until released, recording each write's size.
struct stalledInput {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<size_t> writes;
  base::Status write(std::string_view data) {
    std::unique_lock lock(mu);
    writes.push_back(data.size());
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return {};
  }
  void waitForWrites(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return writes.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(InputQueue, RefusesPastTheLimitWhileTheProgramIsNotReading) {
  stalledInput in;
  {
    inputQueue q([&](std::string_view d) { return in.write(d); }, [](const base::Error&) {});
    std::string full(kInputLimit, 'x');
    ASSERT_TRUE(q.push(full)) << "exactly the limit into an idle queue";
    in.waitForWrites(1);  // the writer holds that batch now; it no longer counts
    ASSERT_TRUE(q.push(full));
    auto over = q.push("y");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().Message(), "panes: the program isn't reading its input");
    EXPECT_TRUE(q.push("")) << "an empty push always succeeds";
    in.release();
    for (int i = 0; i < 1000 && !q.push("y"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    q.close();
    auto closed = q.push("z");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().Is(ErrExited));
  }  // joins the writer
  std::lock_guard lock(in.mu);
  for (size_t n : in.writes) EXPECT_LE(n, kInputWriteMax);
  EXPECT_GE(in.writes.size(), 2 * kInputLimit / kInputWriteMax);
}

TEST(InputQueue, AFailedWriteClosesTheQueueAndIsReportedOnce) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> failures;
  inputQueue q([](std::string_view) -> base::Status { return base::Failf("write: broken"); },
               [&](const base::Error& e) {
                 std::lock_guard lock(mu);
                 failures.push_back(e.Message());
                 cv.notify_all();
               });
  ASSERT_TRUE(q.push("a"));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !failures.empty(); });
  }
  auto r = q.push("b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrExited));
  std::lock_guard lock(mu);
  EXPECT_EQ(failures, std::vector<std::string>{"write: broken"});
}

TEST(OutQueue, LimitResetAndClose) {
  outQueue q;
  EXPECT_TRUE(q.push(std::string(kOutputLimit - 1, 'a')));
  EXPECT_TRUE(q.push("b")) << "up to the limit is taken";
  EXPECT_FALSE(q.push("c")) << "one byte past it is refused";
  EXPECT_EQ(q.pending(), kOutputLimit);
  q.reset("screen");
  EXPECT_EQ(q.pending(), 8u);
  char buf[64];
  size_t n = q.read(buf, 3);
  EXPECT_EQ(std::string(buf, n),
            "\x1b"
            "cs");
  EXPECT_TRUE(q.push("!"));
  q.close();
  EXPECT_TRUE(q.push("dropped")) << "a closed queue takes and drops";
  n = q.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "creen!") << "pending output is still read after close";
  EXPECT_EQ(q.read(buf, sizeof buf), 0u);
  q.reset("again");
  n = q.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n),
            "\x1b"
            "cagain")
      << "reset applies to a closed queue too";
}

}  // namespace
}  // namespace halvorn::panes
