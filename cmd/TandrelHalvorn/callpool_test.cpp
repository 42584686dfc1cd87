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

}  // namespace
}  // namespace halvorn::tray
