#include "base/tasks.h"

#include <algorithm>
#include <system_error>

namespace halvorn::base {
namespace {

bool onThread(const std::thread& t) { return t.get_id() == std::this_thread::get_id(); }

}  // namespace

TaskGroup::~TaskGroup() {
  stopping_.Close();
  join(true);
  std::lock_guard lock(state_->mu);
  // Only the calling thread can be left: a task that ends its own owner cannot join itself,
  // and it touches nothing of the group but the shared state it holds once `fn` returns.
  for (auto& [key, t] : state_->running) t.detach();
  state_->running.clear();
}

void TaskGroup::Go(std::function<void()> fn) { start(std::move(fn), true); }

void TaskGroup::GoUnwaited(std::function<void()> fn) { start(std::move(fn), false); }

void TaskGroup::start(std::function<void()> fn, bool waited) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(state_->mu);
    uint64_t key = state_->next++;
    // Started under the lock, so the thread finds its own entry when it ends.
    std::thread t([s = state_, key, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;
      std::lock_guard lock(s->mu);
      if (auto it = s->running.find(key); it != s->running.end()) {
        s->finished.push_back(std::move(it->second));
        s->running.erase(it);
      }
      s->unwaited.erase(key);
      s->ended.notify_all();
    });
    state_->running.emplace(key, std::move(t));
    if (!waited) state_->unwaited.insert(key);
    // Only once the thread runs: were the ended ones taken first, a failed start would destroy
    // them unjoined on its way out.
    ended.swap(state_->finished);
  }
  reap(std::move(ended));
}

Status TaskGroup::TryGo(std::function<void()> fn) {
  try {
    Go(std::move(fn));
  } catch (const std::system_error& e) {
    return Failf("no thread: {}", e.what());
  }
  return {};
}

bool TaskGroup::Running() const {
  std::lock_guard lock(state_->mu);
  return !state_->running.empty();
}

void TaskGroup::Wait() const { join(false); }

void TaskGroup::join(bool all) const {
  std::unique_lock lock(state_->mu);
  auto othersEnded = [&] {
    return std::ranges::all_of(state_->running, [&](const auto& e) {
      return onThread(e.second) || (!all && state_->unwaited.contains(e.first));
    });
  };
  while (true) {
    std::vector<std::thread> ended;
    ended.swap(state_->finished);
    if (!ended.empty()) {
      lock.unlock();
      reap(std::move(ended));
      lock.lock();
      continue;
    }
    if (othersEnded()) return;
    state_->ended.wait(lock, [&] { return !state_->finished.empty() || othersEnded(); });
  }
}

void TaskGroup::Stop() {
  stopping_.Close();
  Wait();
}

void TaskGroup::reap(std::vector<std::thread> ended) {
  for (auto& t : ended) t.join();
}

}  // namespace halvorn::base
