#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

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

// Set by a thread_local's destructor, which runs as the thread exits: a thread that was joined
// has always set it, one left detached may not have yet.
std::atomic<int> exited{0};
struct ExitMark {
  bool armed = false;
  ~ExitMark() {
    if (armed) ++exited;
  }
};
thread_local ExitMark mark;

TEST(TaskGroup, OwnerJoinsEveryThreadItStarted) {
  struct StopCase {
    void (*stop)(TaskGroup&);
    const char* name;
  };
  const StopCase cases[] = {
      {[](TaskGroup& g) { g.Wait(); }, "Wait"},
      {[](TaskGroup& g) { g.Stop(); }, "Stop"},
      {[](TaskGroup&) {}, "destructor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exited = 0;
    {
      TaskGroup g;
      for (int i = 0; i < 3; ++i) {
        g.Go([] {
          mark.armed = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
      }
      c.stop(g);
    }
    EXPECT_EQ(exited.load(), 3);
  }
}

TEST(TaskGroup, StopWakesATaskStillRunningAndWaitsForIt) {
  std::atomic<bool> finished{false};
  TaskGroup g;
  g.Go([&] {
    g.Stopping().Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
  });
  EXPECT_TRUE(g.Running());
  g.Stop();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(g.Running());
}

TEST(TaskGroup, DestructorWaitsForATaskThatIsStillRunning) {
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto g = std::make_unique<TaskGroup>();
  g->Go([gate = release.get_future().share(), &finished] {
    gate.wait();
    finished = true;
  });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  g.reset();
  EXPECT_TRUE(finished.load());
  opener.join();
}

TEST(TaskGroup, WaitJoinsTasksStartedByTasks) {
  exited = 0;
  TaskGroup g;
  g.Go([&] {
    mark.armed = true;
    g.Go([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      mark.armed = true;
    });
  });
  g.Wait();
  EXPECT_EQ(exited.load(), 2);
}

// Work that cannot be cut short: Stop ends and joins the rest, but returns while it still runs;
// the destructor waits for it.
TEST(TaskGroup, StopLeavesAnUnwaitedTaskRunningAndTheDestructorJoinsIt) {
  Signal release;
  std::atomic<bool> unwaitedFinished{false};
  std::atomic<bool> loopFinished{false};
  auto g = std::make_unique<TaskGroup>();
  g->GoUnwaited([release, &unwaitedFinished] {
    release.Wait();
    unwaitedFinished = true;
  });
  g->Go([stop = g->Stopping(), &loopFinished] {
    stop.Wait();
    loopFinished = true;
  });
  // Should Stop wait for the unwaited task after all, this lets it go: the test then fails
  // instead of hanging.
  std::thread backstop([release]() mutable {
    release.WaitFor(std::chrono::seconds(30));
    release.Close();
  });
  g->Stop();
  EXPECT_TRUE(loopFinished.load());
  EXPECT_FALSE(unwaitedFinished.load());
  EXPECT_TRUE(g->Running());
  g->Wait();
  EXPECT_FALSE(unwaitedFinished.load());

  std::thread opener([release]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.Close();
  });
  g.reset();
  EXPECT_TRUE(unwaitedFinished.load());
  opener.join();
  backstop.join();
}

// A task that drops the last owner of its group ends the group on its own thread: the others
// are joined, and it is not asked to join itself.
TEST(TaskGroup, ATaskMayEndItsOwnGroup) {
  std::promise<void> done;
  auto g = std::make_shared<TaskGroup>();
  std::atomic<bool> otherFinished{false};
  g->Go([&otherFinished] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    otherFinished = true;
  });
  std::weak_ptr<TaskGroup> watch = g;
  g->Go([&done, &otherFinished, g = std::move(g)]() mutable {
    g.reset();
    EXPECT_TRUE(otherFinished.load());
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace halvorn::base
