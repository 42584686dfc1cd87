#include "callpool.h"

namespace halvorn::tray {

void CallPool::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  waiting_.push_back(std::move(fn));
  if (running_ < limit_) {
    ++running_;
    tasks_.Go([this] { drain(); });
  }
}

void CallPool::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        --running_;
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
    fn();
  }
}

}  // namespace halvorn::tray
