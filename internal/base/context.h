// Deadlines and cancellation passed down a call chain, and a one-shot stop signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace halvorn::base {

using Clock = std::chrono::steady_clock;

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

// A closable signal: Close() once from anywhere; every waiter wakes. Copies share the state.
class Signal {
 public:
  Signal();
  void Close();  // idempotent
  bool Closed() const;
  // Waits until closed or until `deadline`; returns Closed().
  bool WaitUntil(Clock::time_point deadline) const;
  bool WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }
  void Wait() const;

  struct State;  // shared between copies; defined in the .cpp

 private:
  friend class Context;
  std::shared_ptr<State> state_;
};

// A context is done when it or any parent is cancelled or past its deadline.
class Context {
 public:
  static Context Background();

  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration d) const { return WithDeadline(Clock::now() + d); }
  // A child that also ends when `stop` closes.
  Context WithSignal(const Signal& stop) const;
  // A child with its own Cancel().
  Context WithCancel() const;

  void Cancel() const;
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; a null optional before.
  std::optional<Error> Err() const;
  // The earliest deadline on the chain.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (a large value when none), never negative.
  Clock::duration Remaining() const;
  // Sleeps until done or `d` has passed; returns Done().
  bool SleepFor(Clock::duration d) const;

 private:
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

}  // namespace halvorn::base
