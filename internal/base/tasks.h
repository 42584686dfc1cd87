// Threads owned by the object that stops them: each is joined by Wait, Stop or the destructor,
// so none outlives its owner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvorn::base {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Stops and joins every thread.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `fn` on a thread of its own, joined by the group. What `fn` holds is released before
  // the thread counts as ended, so after Wait nothing it captured is still alive. Throws
  // std::system_error when no thread can be started.
  void Go(std::function<void()> fn);
  // Like Go, for work that cannot be cut short and that the owner may leave to end with the
  // process: Wait and Stop do not wait for it; Running counts it; the destructor joins it.
  void GoUnwaited(std::function<void()> fn);
  // Go for a caller that carries on without the task: when no thread can start (the process
  // is at its thread limit), the error, and `fn` is released without having run.
  Status TryGo(std::function<void()> fn);
  // Whether a thread Go or GoUnwaited started is still running.
  bool Running() const;
  // Joins every thread Go started, those started meanwhile included. Called on one of the
  // group's own threads, it joins the others.
  void Wait() const;
  // Closes Stopping(), then waits.
  void Stop();
  // Closed by Stop: tasks whose loops have no other end wait on it.
  const Signal& Stopping() const { return stopping_; }

 private:
  struct State {
    mutable std::mutex mu;  // guards next, running, unwaited and finished
    std::condition_variable ended;
    uint64_t next = 0;
    std::map<uint64_t, std::thread> running;
    std::set<uint64_t> unwaited;        // the keys in running that Wait leaves alone
    std::vector<std::thread> finished;  // ended, not yet joined
  };
  void start(std::function<void()> fn, bool waited);
  // Wait, with the unwaited threads too when `all`.
  void join(bool all) const;
  static void reap(std::vector<std::thread> ended);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  Signal stopping_;
};

}  // namespace halvorn::base
