#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace halvorn::base {
namespace {

TEST(TaskGroup, WaitReturnsAfterEveryTaskAndWhatItHeldIsReleased) {
  TaskGroup g;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> finished{0};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  constexpr int kTasks = 4;
  for (int i = 0; i < kTasks; ++i) {
    g.Go([gate, &finished, held] {
      gate.wait();
      ++finished;
    });
  }
  held.reset();
  EXPECT_TRUE(g.Running());
  release.set_value();
  g.Wait();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_FALSE(g.Running());
  EXPECT_TRUE(watch.expired());
}

TEST(TaskGroup, AnEmptyGroupDoesNotWait) {
  TaskGroup g;
  EXPECT_FALSE(g.Running());
  g.Wait();
}

TEST(TaskGroup, MayBeDestroyedWhileATaskFinishes) {
  std::promise<void> release, done;
  auto g = std::make_unique<TaskGroup>();
  g->Go([gate = release.get_future().share(), &done] {
    gate.wait();
    done.set_value();
  });
  g.reset();
  release.set_value();
  done.get_future().wait();
}

}  // namespace
}  // namespace halvorn::base
