// How other threads (the window menu, the delegation hub, a slow dial) hand work to a
// connection's thread: a queue and a wake-up socket its event loop watches.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/socket.h"
#include "base/tasks.h"
#include "logx/logx.h"

namespace halvorn::sshserver {

// Work handed to the connection's thread from other threads.
struct Command {
  enum Kind { kAdopt, kMenuDone, kDialled } kind;
  uint64_t session = 0;
  // kAdopt: the loop's end of a delegation stream; kDialled: control.sock, invalid on failure.
  base::Conn conn;
  int status = 0;  // kMenuDone
};

class Mailbox {
 public:
  explicit Mailbox(base::Conn wake) : wake_(std::move(wake)) {}

  bool Post(Command c) {
    std::lock_guard lock(mu_);
    if (dead_) return false;
    queue_.push_back(std::move(c));
    (void)wake_.TryWrite("w");
    return true;
  }
  // Posts `c` and starts `helper`, both or neither (also when no thread can start).
  bool PostAndGo(Command c, std::function<void()> helper) {
    std::lock_guard lock(mu_);
    if (dead_ || !started(std::move(helper))) return false;
    queue_.push_back(std::move(c));
    (void)wake_.TryWrite("w");
    return true;
  }
  bool Go(std::function<void()> helper) {
    std::lock_guard lock(mu_);
    return !dead_ && started(std::move(helper));
  }
  std::deque<Command> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }
  // No more posts or helpers; returns what was still queued.
  std::deque<Command> Kill() {
    std::lock_guard lock(mu_);
    dead_ = true;
    return std::exchange(queue_, {});
  }
  void WaitHelpers() const { helpers_.Wait(); }

 private:
  bool started(std::function<void()> helper) {
    auto st = helpers_.TryGo(std::move(helper));
    if (!st) logx::Printf("srv: session helper: {}", st.error());
    return st.has_value();
  }

  std::mutex mu_;
  base::Conn wake_;
  std::deque<Command> queue_;
  bool dead_ = false;
  base::TaskGroup helpers_;
};

}  // namespace halvorn::sshserver
