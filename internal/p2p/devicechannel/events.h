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
  void run(std::stop_token stop);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> items_;
  std::jthread consumer_;
};

}  // namespace halvorn::p2p::devicechannel
