#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/eventually_test.h"
#include "base/nothreads_posix_test.h"
#include "base/tasks.h"

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupPosix, TryGoReportsAThreadThatCannotStartAndTheGroupGoesOn) {
  TaskGroup g;
  // A task that has ended but is not joined yet: a failed start must leave it to be joined.
  ASSERT_TRUE(g.TryGo([] {}));
  ASSERT_TRUE(Eventually([&] { return !g.Running(); }, 10s));

  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    NoNewThreads limit;
    ASSERT_TRUE(limit.Ok());
    auto st = g.TryGo([&ran, held = std::move(held)] { ++ran; });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message().rfind("no thread: ", 0), 0u) << st.error().Message();
    EXPECT_THROW(g.Go([&ran] { ++ran; }), std::system_error);
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(g.Running());

  ASSERT_TRUE(g.TryGo([&ran] { ++ran; }));
  g.Wait();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace halvorn::base
