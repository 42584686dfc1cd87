#include "callpool.h"

namespace halvorn::tray {

void CallPool::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  waiting_.push_back(std::move(fn));
  if (idle_ > 0) {
    work_.notify_one();
  } else if (running_ < limit_) {
    ++running_;
    tasks_.Go([this] { drain(); });
  }
}

void CallPool::drain() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (waiting_.empty()) {
      // A page makes its calls one after another: a thread kept for a while serves the next
      // one without a thread start in between.
      ++idle_;
      bool more = work_.wait_for(lock, kLinger, [this] { return !waiting_.empty(); });
      --idle_;
      if (!more) {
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
