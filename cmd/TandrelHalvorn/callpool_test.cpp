#include "callpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace halvorn::tray {
namespace {

TEST(CallPool, FloodRunsEveryCallWithinTheLimit) {
  CallPool pool(4);
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 200; ++i) {
    pool.Go([&] {
      int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --running;
      ++done;
    });
  }
  pool.Wait();
  EXPECT_EQ(done, 200);
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2);  // calls do overlap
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
