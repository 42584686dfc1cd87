#include "base/context.h"

#include <vector>

namespace halvorn::base {

const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

struct Signal::State {
  mutable std::mutex mu;  // guards closed and children
  mutable std::condition_variable cv;
  bool closed = false;
  std::vector<std::weak_ptr<State>> children;  // closed together with this one
};

namespace {

void closeState(const std::shared_ptr<Signal::State>& s) {
  std::vector<std::weak_ptr<Signal::State>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->closed) return;
    s->closed = true;
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : children) {
    if (auto c = w.lock()) closeState(c);
  }
}

// Links `child` to close with `parent`; closes it at once when the parent is already closed.
void linkState(const std::shared_ptr<Signal::State>& parent,
               const std::shared_ptr<Signal::State>& child) {
  {
    std::lock_guard lock(parent->mu);
    if (!parent->closed) {
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
      parent->children.push_back(child);
      return;
    }
  }
  closeState(child);
}

}  // namespace

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::Close() { closeState(state_); }

bool Signal::Closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

bool Signal::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, deadline, [&] { return state_->closed; });
  return state_->closed;
}

void Signal::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->closed; });
}

struct Context::Node {
  std::shared_ptr<Signal::State> cancel = std::make_shared<Signal::State>();
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<const Node> parent;  // keeps the chain's states alive
};

Context Context::Background() {
  static const auto root = std::make_shared<Node>();
  return Context(root);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  auto parentDeadline = Deadline();
  n->deadline = parentDeadline && *parentDeadline < deadline ? *parentDeadline : deadline;
  linkState(node_->cancel, n->cancel);
  return Context(n);
}

Context Context::WithSignal(const Signal& stop) const {
  Context c = WithCancel();
  linkState(stop.state_, c.node_->cancel);
  return c;
}

Context Context::WithCancel() const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->deadline = node_->deadline;
  linkState(node_->cancel, n->cancel);
  return Context(n);
}

void Context::Cancel() const { closeState(node_->cancel); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  {
    std::lock_guard lock(node_->cancel->mu);
    if (node_->cancel->closed) return ErrCanceled;
  }
  if (node_->deadline && Clock::now() >= *node_->deadline) return ErrDeadlineExceeded;
  return std::nullopt;
}

std::optional<Clock::time_point> Context::Deadline() const { return node_->deadline; }

Clock::duration Context::Remaining() const {
  if (!node_->deadline) return std::chrono::hours(24 * 365);
  auto left = *node_->deadline - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (node_->deadline && *node_->deadline < until) until = *node_->deadline;
  std::unique_lock lock(node_->cancel->mu);
  node_->cancel->cv.wait_until(lock, until, [&] { return node_->cancel->closed; });
  lock.unlock();
  return Done();
}

}  // namespace halvorn::base
