#include "panes/model/queues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "panes/client.h"

namespace halvorn::panes {
namespace {

// A program input that blocks until released, recording each write's size.
struct StalledInput {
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
  StalledInput in;
  {
    InputQueue q([&](std::string_view d) { return in.write(d); }, [](const base::Error&) {});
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
  InputQueue q([](std::string_view) -> base::Status { return base::Failf("write: broken"); },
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

// The program input as the direct path sees it: takes at most `room` bytes per call.
struct DirectInput {
  std::mutex mu;
  std::condition_variable cv;
  std::string got;     // every byte in the order the program received it
  std::string direct;  // the bytes that came through tryWrite
  size_t room = 1 << 20;
  base::Result<size_t> tryWrite(std::string_view d) {
    std::lock_guard lock(mu);
    size_t n = std::min(room, d.size());
    got.append(d.substr(0, n));
    direct.append(d.substr(0, n));
    return n;
  }
  base::Status write(std::string_view d) {
    std::lock_guard lock(mu);
    got.append(d);
    cv.notify_all();
    return {};
  }
  bool waitFor(const std::string& want) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return got == want; });
  }
};

TEST(InputQueue, IdlePushesGoStraightToTheProgramAndTheRestInOrder) {
  DirectInput in;
  InputQueue q([&](std::string_view d) { return in.write(d); }, [](const base::Error&) {},
               [&](std::string_view d) { return in.tryWrite(d); });
  ASSERT_TRUE(q.push("ab"));
  {
    std::lock_guard lock(in.mu);
    EXPECT_EQ(in.direct, "ab") << "written by the pushing thread itself";
    in.room = 2;
  }
  ASSERT_TRUE(q.push("cdefg"));  // two bytes fit, the writer takes the rest
  ASSERT_TRUE(q.push("hi"));
  ASSERT_TRUE(in.waitFor("abcdefghi"));
  std::lock_guard lock(in.mu);
  EXPECT_EQ(in.direct.substr(0, 4), "abcd");
}

TEST(InputQueue, AFailedDirectWriteClosesTheQueueAndIsReportedOnce) {
  std::vector<std::string> failures;
  InputQueue q([](std::string_view) -> base::Status { return {}; },
               [&](const base::Error& e) { failures.push_back(e.Message()); },
               [](std::string_view) -> base::Result<size_t> { return base::Failf("write: EIO"); });
  ASSERT_TRUE(q.push("a"));
  auto r = q.push("b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrExited));
  EXPECT_EQ(failures, std::vector<std::string>{"write: EIO"});
}

// A queue with a sink that answers from a script (sent once the script is used up), and its
// reader as the socket server runs it.
struct SunkQueue {
  OutQueue q;
  std::string sent;
  int calls = 0;
  std::vector<SinkResult> answers;
  explicit SunkQueue(std::vector<SinkResult> script) : answers(std::move(script)) {
    q.setSink([this](std::string_view d) {
      ++calls;
      SinkResult r = answers.empty() ? SinkResult::sent : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      if (r != SinkResult::refused) sent.append(d);
      return r;
    });
  }
  std::string next(bool& flush) {
    char buf[64];
    size_t n = q.next(buf, sizeof buf, flush);
    return std::string(buf, n);
  }
};

TEST(OutQueue, SinkTakesOutputOnlyWhileNothingIsAheadOfIt) {
  bool flush = true;
  {
    SunkQueue s({SinkResult::sent, SinkResult::partial});
    EXPECT_TRUE(s.q.push("a"));
    EXPECT_EQ(s.q.pending(), 0u) << "sent without queueing";
    EXPECT_TRUE(s.q.push("b"));  // taken, but the sink must finish it first
    EXPECT_TRUE(s.q.push("c"));
    EXPECT_EQ(s.calls, 2) << "c is queued behind the unfinished write";
    EXPECT_EQ(s.next(flush), "");
    EXPECT_TRUE(flush) << "the reader finishes the sink's write before anything else";
    EXPECT_TRUE(s.q.push("d"));
    EXPECT_EQ(s.next(flush), "cd");
    EXPECT_FALSE(flush);
    EXPECT_TRUE(s.q.push("e")) << "queued while cd is being written out";
    EXPECT_EQ(s.calls, 2);
    EXPECT_EQ(s.next(flush), "e");
    EXPECT_EQ(s.sent, "ab");
  }
  {
    SunkQueue s({SinkResult::refused});
    EXPECT_TRUE(s.q.push("a"));
    EXPECT_TRUE(s.q.push("b"));
    EXPECT_EQ(s.calls, 1) << "b is queued behind the refused a";
    EXPECT_EQ(s.next(flush), "ab");
    EXPECT_FALSE(flush);
    s.q.setSink(nullptr);
    s.q.close();
    EXPECT_EQ(s.next(flush), "") << "closed and drained";
    EXPECT_FALSE(flush);
    EXPECT_EQ(s.sent, "");
  }
  {
    // The reader waits with nothing in flight: a push from the window goes to the sink.
    SunkQueue s({});
    std::thread reader([&] {
      bool f = false;
      EXPECT_EQ(s.next(f), "") << "woken only by the close";
    });
    EXPECT_TRUE(s.q.push("x"));
    s.q.close();
    reader.join();
  }
}

TEST(OutQueue, LimitResetAndClose) {
  OutQueue q;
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
