#include "p2p/devicechannel/timer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace halvorn::p2p::devicechannel {
namespace {

namespace asio = boost::asio;

class SteadyAlarm final : public Alarm {
 public:
  SteadyAlarm(asio::io_context& io, TimePoint at, std::function<void()> fire)
      : timer_(std::make_shared<asio::steady_timer>(io, at)) {
    timer_->async_wait([t = timer_, fire = std::move(fire)](boost::system::error_code ec) {
      if (!ec) fire();
    });
  }
  ~SteadyAlarm() override { Cancel(); }
  void Cancel() override { timer_->cancel(); }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
};

class Steady final : public TimeSource {
 public:
  explicit Steady(asio::io_context& io) : io_(io) {}
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Alarm> At(TimePoint at, std::function<void()> fire) override {
    return std::make_unique<SteadyAlarm>(io_, at, std::move(fire));
  }

 private:
  asio::io_context& io_;
};

}  // namespace

std::shared_ptr<TimeSource> SteadyTime(asio::io_context& io) {
  return std::make_shared<Steady>(io);
}

void Timer::ArmAt(TimePoint at, std::function<void()> handler) {
  Cancel();
  std::uint64_t arm = *arms_;
  alarm_ = time_.At(at, [&io = io_, arms = arms_, arm, handler = std::move(handler)] {
    asio::post(io, [arms, arm, handler] {
      if (*arms == arm) handler();
    });
  });
}

void Timer::Cancel() {
  ++*arms_;
  if (alarm_) alarm_->Cancel();
  alarm_.reset();
}

}  // namespace halvorn::p2p::devicechannel
