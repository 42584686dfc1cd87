#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvorn::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlinePassesAndChildTakesEarlierDeadline) {
  auto ctx = Context::Background().WithTimeout(20ms);
  EXPECT_FALSE(ctx.Done());
  auto child = ctx.WithTimeout(10s);
  EXPECT_LE(*child.Deadline(), *ctx.Deadline());
  EXPECT_TRUE(child.SleepFor(5s));
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadlineExceeded));
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  auto grandchild = child.WithTimeout(10s);
  child.Cancel();
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled));
  EXPECT_FALSE(parent.Done());
}

TEST(Context, SignalWakesSleeperFromAnotherThread) {
  Signal stop;
  auto ctx = Context::Background().WithSignal(stop);
  std::jthread closer([&] {
    std::this_thread::sleep_for(10ms);
    stop.Close();
  });
  auto start = Clock::now();
  EXPECT_TRUE(ctx.SleepFor(30s));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(stop.WaitFor(0ms));
  auto late = Context::Background().WithSignal(stop);
  EXPECT_TRUE(late.Done()) << "a context made from a closed signal is done at once";
}

}  // namespace
}  // namespace halvorn::base
