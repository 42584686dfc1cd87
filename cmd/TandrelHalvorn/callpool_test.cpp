#include "callpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvorn::tray {
namespace {

TEST(CallPool, FloodRunsEveryCallWithinTheLimit) {
  CallPool pool(4);
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool release = false;
  for (int i = 0; i < 200; ++i) {
    pool.Go([&] {
      std::unique_lock lock(mu);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return release; });  // the first calls hold their threads
      --running;
      ++done;
    });
  }
  {
    std::unique_lock lock(mu);
    // Four calls run at once, and while they hold their threads no fifth one starts.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 4; }));
    EXPECT_FALSE(
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return running > 4; }));
    release = true;
  }
  changed.notify_all();
  pool.Wait();
  EXPECT_EQ(done, 200);
  EXPECT_EQ(most, 4);
}

TEST(CallPool, ASlowCallDoesNotHoldBackTheNext) {
  CallPool pool;
  std::atomic<bool> fastDone{false}, slowSawFast{false};
  pool.Go([&] {
    for (int i = 0; i < 2000 && !fastDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    slowSawFast = fastDone.load();
  });
  pool.Go([&] { fastDone = true; });
  pool.Wait();
  EXPECT_TRUE(slowSawFast);
}

// Long enough that a thread left idle is still idle when the test posts its calls, however
// loaded the machine; the pool's destructor ends idle threads without waiting it out.
constexpr auto kTestLinger = std::chrono::seconds(30);

// Leaves one thread of `pool` lingering idle: what a page's calls find between its polls.
void leaveOneIdle(CallPool& pool) {
  std::atomic<bool> ran{false};
  pool.Go([&] { ran = true; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(ran && pool.Idle() == 1) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(ran && pool.Idle() == 1);
}

// Two calls that arrive while one thread lingers must not both be promised to it: the fast one
// would wait for the slow one to end.
TEST(CallPool, CallsArrivingAtOneIdleThreadDoNotQueueBehindEachOther) {
  for (int round = 0; round < 200; ++round) {
    CallPool pool(kMaxCalls, kTestLinger);
    ASSERT_NO_FATAL_FAILURE(leaveOneIdle(pool));
    std::mutex mu;
    std::condition_variable changed;
    bool fastDone = false, slowDone = false, slowSawFast = false;
    pool.Go([&] {
      std::unique_lock lock(mu);
      slowSawFast = changed.wait_for(lock, std::chrono::seconds(5), [&] { return fastDone; });
      slowDone = true;
      changed.notify_all();
    });
    pool.Go([&] {
      std::lock_guard lock(mu);
      fastDone = true;
      changed.notify_all();
    });
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return slowDone; });
    }
    ASSERT_TRUE(slowSawFast) << "round " << round << ": the fast call waited for the slow one";
  }
}

TEST(CallPool, AnIdleThreadStillCountsAgainstTheLimit) {
  constexpr int kLimit = 3, kCalls = kLimit + 4;
  CallPool pool(kLimit, kTestLinger);
  ASSERT_NO_FATAL_FAILURE(leaveOneIdle(pool));
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool release = false;
  for (int i = 0; i < kCalls; ++i) {
    pool.Go([&] {
      std::unique_lock lock(mu);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
      ++done;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mu);
  bool filled = changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == kLimit; });
  EXPECT_FALSE(
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return running > kLimit; }));
  release = true;  // also when the limit was never reached, so the calls can end
  changed.notify_all();
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == kCalls; }));
  EXPECT_TRUE(filled) << "fewer calls ran at once than the limit allows";
  EXPECT_EQ(most, kLimit);
}

TEST(CallPool, EndingThePoolRunsWaitingCallsAndDoesNotWaitOutTheLinger) {
  std::atomic<int> ran{0};
  auto start = std::chrono::steady_clock::now();
  {
    CallPool pool(1, kTestLinger);
    for (int i = 0; i < 5; ++i) pool.Go([&] { ++ran; });
  }
  EXPECT_EQ(ran, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kTestLinger);
}

}  // namespace
}  // namespace halvorn::tray
