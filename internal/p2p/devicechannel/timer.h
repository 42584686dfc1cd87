// The channel's timers: one-shot, on its time source, with their handlers run on the io thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "p2p/devicechannel/timesource.h"

namespace boost::asio {
class io_context;
}

namespace halvorn::p2p::devicechannel {

// The steady clock with its alarms on `io`; At and Cancel are io-thread calls.
std::shared_ptr<TimeSource> SteadyTime(boost::asio::io_context& io);

// Arm and Cancel are io-thread calls. A firing already on its way to the io thread when the
// timer is cancelled or armed again is dropped there, so a handler only runs for the latest arm.
class Timer {
 public:
  Timer(TimeSource& time, boost::asio::io_context& io) : time_(time), io_(io) {}
  ~Timer() { Cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void ArmAt(TimePoint at, std::function<void()> handler);
  void Cancel();

 private:
  TimeSource& time_;
  boost::asio::io_context& io_;
  std::shared_ptr<std::uint64_t> arms_ = std::make_shared<std::uint64_t>(0);
  std::unique_ptr<Alarm> alarm_;
};

}  // namespace halvorn::p2p::devicechannel
