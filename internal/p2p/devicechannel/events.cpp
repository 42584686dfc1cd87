#include "p2p/devicechannel/events.h"

#include "logx/logx.h"

namespace halvorn::p2p::devicechannel {

EventQueue::EventQueue() : consumer_([this](std::stop_token stop) { run(stop); }) {}

EventQueue::~EventQueue() {
  consumer_.request_stop();
  cv_.notify_all();
  consumer_.join();
}

void EventQueue::Push(std::function<void()> fn) {
  size_t size;
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(fn));
    size = items_.size();
  }
  cv_.notify_one();
  if (size == kEventsLogged + 1) {
    logx::Printf("p2p: device channel events waiting passed {}", kEventsLogged);
  }
}

size_t EventQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void EventQueue::run(std::stop_token stop) {
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, stop, [&] { return !items_.empty(); });
      if (stop.stop_requested()) return;
      fn = std::move(items_.front());
      items_.pop_front();
    }
    fn();
  }
}

}  // namespace halvorn::p2p::devicechannel
