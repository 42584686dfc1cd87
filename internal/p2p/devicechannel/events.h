// The channel's event queue: one FIFO with one consumer thread, so callbacks run one at a time
// in arrival order. It never drops, reorders or starts extra threads; a queue that grows past
// kEventsLogged entries is logged once per crossing, since it means a callback is slow.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace halvorn::p2p::devicechannel {

inline constexpr size_t kEventsLogged = 512;

class EventQueue {
 public:
  EventQueue();
  // Stops the consumer: the running callback finishes, the queued ones are dropped.
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Push(std::function<void()> fn);
  size_t Size() const;

 private:
  void run();

  mutable std::mutex mu_;  // guards items_ and stopping_
  // The consumer's wait ends on stopping_ rather than on a stop_token: MinGW's runtime can hang
  // for good removing a stop callback that is running.
  std::condition_variable cv_;
  std::deque<std::function<void()>> items_;
  bool stopping_ = false;
  std::thread consumer_;
};

}  // namespace halvorn::p2p::devicechannel
