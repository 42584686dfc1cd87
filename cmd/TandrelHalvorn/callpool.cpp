#include "callpool.h"

namespace halvorn::tray {

void CallPool::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  waiting_.push_back(std::move(fn));
  // An idle thread counts as idle until it wakes, so a call that finds more calls waiting than
  // threads idle starts a thread of its own rather than queueing behind one already promised.
  if (waiting_.size() <= static_cast<size_t>(idle_)) {
    work_.notify_one();
  } else if (running_ < limit_) {
    ++running_;
    tasks_.Go([this] { drain(); });
  }
}

CallPool::~CallPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  work_.notify_all();
  tasks_.Wait();
}

int CallPool::Idle() {
  std::lock_guard lock(mu_);
  return idle_;
}

void CallPool::drain() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (waiting_.empty()) {
      // A page makes its calls one after another: a thread kept for a while serves the next
      // one without a thread start in between.
      ++idle_;
      bool more = work_.wait_for(lock, linger_, [this] { return !waiting_.empty() || closing_; });
      --idle_;
      if (!more || waiting_.empty()) {
        --running_;
        return;
      }
    }
    std::function<void()> fn = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;  // what the call held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace halvorn::tray
