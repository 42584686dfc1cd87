#include "sshserver/menu/input.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace halvorn::sshserver {

bool InputQueue::Push(std::string chunk) {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stopped_ || closed_ || chunks_.size() < kCapacity; });
    if (stopped_ || closed_) return false;
    chunks_.push_back(std::move(chunk));
  }
  changed_.notify_all();
  return true;
}

void InputQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

void InputQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void InputQueue::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  changed_.notify_all();
}

InputQueue::Item InputQueue::Pop(std::optional<base::Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !chunks_.empty() || closed_ || woken_; };
  if (deadline) {
    if (!changed_.wait_until(lock, *deadline, ready)) return {Event::timeout, {}};
  } else {
    changed_.wait(lock, ready);
  }
  if (!chunks_.empty()) {
    Item item{Event::chunk, std::move(chunks_.front())};
    chunks_.pop_front();
    lock.unlock();
    changed_.notify_all();  // room for a waiting Push
    return item;
  }
  if (closed_) return {Event::ended, {}};
  woken_ = false;
  return {Event::woken, {}};
}

std::shared_ptr<InputQueue> menuInput(std::shared_ptr<MenuSession> s) {
  auto q = std::make_shared<InputQueue>();
  // Detached: it outlives the menu by design, waiting in ReadInput for the peer until the
  // server ends the session's input right after the menu returns. Once stopped it goes on
  // reading and drops what it reads, so that the session's input ending is the one moment after
  // which it no longer calls the session.
  std::thread([s = std::move(s), q] {
    std::vector<char> buf(InputQueue::kChunkSize);
    for (;;) {
      auto n = s->ReadInput(buf);
      if (!n || *n == 0) break;
      q->Push(std::string(buf.data(), std::min(*n, buf.size())));
    }
    q->Close();
  }).detach();
  return q;
}

}  // namespace halvorn::sshserver
