#include "base/tasks.h"

#include <thread>

namespace halvorn::base {

void TaskGroup::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(count_->mu);
    ++count_->running;
  }
  std::thread([c = count_, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    std::lock_guard lock(c->mu);
    if (--c->running == 0) c->ended.notify_all();
  }).detach();
}

bool TaskGroup::Running() const {
  std::lock_guard lock(count_->mu);
  return count_->running > 0;
}

void TaskGroup::Wait() const {
  std::unique_lock lock(count_->mu);
  count_->ended.wait(lock, [this] { return count_->running == 0; });
}

}  // namespace halvorn::base
