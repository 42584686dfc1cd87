// The time a channel keeps: the stamps of its sockets and outages, and the alarms of its
// schedule (heartbeat, pong wait, reconnect backoff, keys-changed window, write deadline). The
// steady clock unless the owner gives another, as tests do to move time themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace halvorn::p2p::devicechannel {

using TimePoint = std::chrono::steady_clock::time_point;

class Alarm {
 public:
  virtual ~Alarm() = default;
  // Once this returns the alarm never fires.
  virtual void Cancel() = 0;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual TimePoint Now() = 0;
  // Calls `fire` once Now() has reached `at` (at once when it has already), unless the alarm is
  // cancelled first. `fire` must not block: the channel's only posts to its io thread.
  virtual std::unique_ptr<Alarm> At(TimePoint at, std::function<void()> fire) = 0;
};

}  // namespace halvorn::p2p::devicechannel
