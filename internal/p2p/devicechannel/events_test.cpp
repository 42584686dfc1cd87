#include "p2p/devicechannel/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>
#include <vector>

#include "base/eventually_test.h"

namespace halvorn::p2p::devicechannel {
namespace {

using namespace std::chrono_literals;

// How long a test waits for the queue's thread: far more than it needs, so only a fault runs it
// out.
constexpr auto kWait = 20s;

TEST(EventQueue, OneThreadInOrderPastTheLoggedSize) {
  EventQueue q;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<int> ran;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::set<std::thread::id> threads;
  auto record = [&](int i) {
    if (running.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard lock(mu);
      ran.push_back(i);
      threads.insert(std::this_thread::get_id());
    }
    running.fetch_sub(1);
  };
  // The first callback blocks, so everything after it waits in the queue.
  std::atomic<bool> blocked{false};
  q.Push([&] {
    blocked = true;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(base::Eventually([&] { return blocked.load(); }, kWait));
  testing::internal::CaptureStderr();
  const int kEvents = 2000;
  for (int i = 0; i < kEvents; ++i) q.Push([&, i] { record(i); });
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(q.Size(), static_cast<size_t>(kEvents));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(base::Eventually(
      [&] {
        std::lock_guard lock(mu);
        return ran.size() == static_cast<size_t>(kEvents);
      },
      kWait));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(ran[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_NE(threads.count(std::this_thread::get_id()), 1u);
  // Logged once, when the queue passed 512 entries.
  const std::string line = "p2p: device channel events waiting passed 512";
  size_t first = logged.find(line);
  EXPECT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, first + line.size()), std::string::npos) << logged;
}

TEST(EventQueue, ProducersOnManyThreadsKeepTheirOwnOrder) {
  EventQueue q;
  std::mutex mu;
  std::vector<std::vector<int>> seen(4);
  std::atomic<int> total{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) {
        q.Push([&, p, i] {
          std::lock_guard lock(mu);
          seen[p].push_back(i);
          ++total;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(base::Eventually([&] { return total.load() == 2000; }, kWait));
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST(EventQueue, StoppingDropsWhatWaits) {
  std::atomic<int> ran{0};
  {
    EventQueue q;
    std::atomic<bool> started{false};
    q.Push([&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++ran;
    });
    for (int i = 0; i < 10; ++i) q.Push([&] { ++ran; });
    ASSERT_TRUE(base::Eventually([&] { return started.load(); }, kWait));
  }
  EXPECT_EQ(ran.load(), 1);
}

// Stopping races the consumer settling into its wait; a lost wake-up there leaves the
// destructor joining for good, so many rounds are run.
TEST(EventQueue, StoppingAWaitingConsumerReturns) {
  for (int i = 0; i < 2000; ++i) {
    std::atomic<bool> ran{false};
    EventQueue q;
    q.Push([&] { ran = true; });
    while (!ran) std::this_thread::yield();
  }
}

}  // namespace
}  // namespace halvorn::p2p::devicechannel
