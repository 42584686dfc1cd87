#include "p2p/devicechannel/events.h"

#include "logx/logx.h"

namespace halvorn::p2p::devicechannel {

EventQueue::EventQueue() : consumer_([this] { run(); }) {}

EventQueue::~EventQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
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

void EventQueue::run() {
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !items_.empty(); });
      if (stopping_) return;
      fn = std::move(items_.front());
      items_.pop_front();
    }
    fn();
  }
}

}  // namespace halvorn::p2p::devicechannel
