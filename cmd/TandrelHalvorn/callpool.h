// The threads bridge calls run on: each call on a thread of its own, at most kMaxCalls at once,
// so a page that floods the bridge queues its calls instead of exhausting the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/tasks.h"

namespace halvorn::tray {

// Calls past this many wait for one to end. The pages make a handful at a time.
inline constexpr int kMaxCalls = 32;
// How long a thread with nothing to do waits for the next call before it ends.
inline constexpr std::chrono::seconds kLinger{2};

class CallPool {
 public:
  explicit CallPool(int limit = kMaxCalls, std::chrono::milliseconds linger = kLinger)
      : limit_(limit), linger_(linger) {}
  // Runs the calls still waiting, then ends the idle threads without waiting out their linger.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  // Runs `fn` on a thread as soon as fewer than the limit run; calls start in posting order.
  void Go(std::function<void()> fn);
  // Returns once every call posted so far has ended and the threads have left.
  void Wait() const { tasks_.Wait(); }
  // Threads waiting for a call now.
  int Idle();

 private:
  void drain();
  const int limit_;
  const std::chrono::milliseconds linger_;
  std::mutex mu_;  // guards waiting_, running_, idle_ and closing_
  std::condition_variable work_;
  std::deque<std::function<void()>> waiting_;
  int running_ = 0;
  int idle_ = 0;  // threads waiting in drain for work
  bool closing_ = false;
  base::TaskGroup tasks_;
};

}  // namespace halvorn::tray
