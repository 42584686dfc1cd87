#include "p2p/devicechannel/timer.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>
#include <vector>

#include "p2p/devicechannel/manualtime_test.h"

namespace halvorn::p2p::devicechannel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io thread, and a way to run a step on it and wait for it.
class IoThread {
 public:
  IoThread() : thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    thread_.join();
  }
  asio::io_context& io() { return io_; }
  void run(std::function<void()> step) {
    std::promise<void> done;
    asio::post(io_, [&] {
      step();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// What the handlers saw, read after a step on the io thread has run behind them.
struct Seen {
  std::vector<std::string> fired;
  std::vector<std::thread::id> threads;
  std::function<void()> note(std::string what) {
    return [this, what] {
      fired.push_back(what);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

TEST(Timer, FiresOnTheIoThreadWhenItsTimeHasCome) {
  IoThread t;
  ManualTime time;
  Timer timer(time, t.io());
  Seen seen;
  t.run([&] { timer.ArmAt(time.Now() + 2s, seen.note("due")); });
  time.Advance(2s - 1ms);
  t.run([] {});
  EXPECT_TRUE(seen.fired.empty());
  time.Advance(1ms);
  t.run([] {});
  EXPECT_EQ(seen.fired, std::vector<std::string>{"due"});
  EXPECT_EQ(seen.threads, std::vector<std::thread::id>{t.id()});
  // Armed for a time already past: at once.
  t.run([&] { timer.ArmAt(time.Now() - 1s, seen.note("past")); });
  t.run([] {});
  EXPECT_EQ(seen.fired, (std::vector<std::string>{"due", "past"}));
}

// The alarm fires while the io thread is busy, so its handler is already queued there when
// the io thread cancels or re-arms the timer: only the latest arm may run.
TEST(Timer, AFiringOnItsWayIsDroppedByCancelOrReArm) {
  struct Case {
    const char* name;
    bool rearm;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"cancelled", false, {}},
      {"armed again", true, {"second"}},
  };
  for (const auto& tc : cases) {
    IoThread t;
    ManualTime time;
    Timer timer(time, t.io());
    Seen seen;
    t.run([&] { timer.ArmAt(time.Now() + 1s, seen.note("first")); });
    std::promise<void> fired;
    std::future<void> queued = fired.get_future();
    asio::post(t.io(), [&] {
      queued.wait();
      if (tc.rearm) {
        timer.ArmAt(time.Now() + 1s, seen.note("second"));
      } else {
        timer.Cancel();
      }
    });
    time.Advance(1s);
    fired.set_value();
    t.run([] {});
    time.Advance(1s);
    t.run([] {});
    EXPECT_EQ(seen.fired, tc.want) << tc.name;
  }
}

TEST(SteadyTime, FiresInTimeOrderAndNotOnceCancelled) {
  IoThread t;
  auto time = SteadyTime(t.io());
  Timer cancelled(*time, t.io()), early(*time, t.io()), late(*time, t.io());
  Seen seen;
  std::promise<void> lateFired;
  t.run([&] {
    auto now = time->Now();
    late.ArmAt(now + 60ms, [&] {
      seen.note("late")();
      lateFired.set_value();
    });
    cancelled.ArmAt(now + 20ms, seen.note("cancelled"));
    early.ArmAt(now + 10ms, seen.note("early"));
    cancelled.Cancel();
  });
  lateFired.get_future().wait();
  t.run([] {});
  EXPECT_EQ(seen.fired, (std::vector<std::string>{"early", "late"}));
}

}  // namespace
}  // namespace halvorn::p2p::devicechannel
