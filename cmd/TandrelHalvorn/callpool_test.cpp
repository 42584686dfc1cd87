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
    CallPool pool(kMaxCalls, std::chrono::milliseconds(20));
    leaveOneIdle(pool);
    std::mutex mu;
    std::condition_variable changed;
    bool fastDone = false, slowSawFast = false;
    pool.Go([&] {
      std::unique_lock lock(mu);
      slowSawFast = changed.wait_for(lock, std::chrono::seconds(5), [&] { return fastDone; });
    });
    pool.Go([&] {
      std::lock_guard lock(mu);
      fastDone = true;
      changed.notify_all();
    });
    pool.Wait();
    ASSERT_TRUE(slowSawFast) << "round " << round << ": the fast call waited for the slow one";
  }
}

TEST(CallPool, AnIdleThreadStillCountsAgainstTheLimit) {
  constexpr int kLimit = 3;
  CallPool pool(kLimit, std::chrono::milliseconds(300));
  leaveOneIdle(pool);
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool release = false;
  for (int i = 0; i < kLimit + 4; ++i) {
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
  bool filled = false;
  {
    std::unique_lock lock(mu);
    filled = changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == kLimit; });
    EXPECT_FALSE(
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return running > kLimit; }));
    release = true;  // also when the limit was never reached, so the pool can end
  }
  changed.notify_all();
  pool.Wait();
  EXPECT_TRUE(filled) << "fewer calls ran at once than the limit allows";
  EXPECT_EQ(done, kLimit + 4);
  EXPECT_EQ(most, kLimit);
}

}  // namespace
}  // namespace halvorn::tray
