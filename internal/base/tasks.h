// Threads started and not joined, counted so that their owner can wait until the last has ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace halvorn::base {

class TaskGroup {
 public:
  // Runs `fn` on a thread of its own. What `fn` holds is released before the count drops, so
  // after Wait nothing it captured is still alive; the group itself may be destroyed while a
  // thread is still finishing.
  void Go(std::function<void()> fn);
  // Whether a thread Go started is still running.
  bool Running() const;
  // Returns once every thread Go started has ended.
  void Wait() const;

 private:
  struct count {
    mutable std::mutex mu;
    mutable std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<count> count_ = std::make_shared<count>();
};

}  // namespace halvorn::base
