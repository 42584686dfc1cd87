#include "p2p/broker/tasks.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvorn::p2p {
namespace {

struct looseCount {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};

// Never destroyed: a thread may still be finishing while the process exits.
looseCount& counter() {
  static auto* c = new looseCount();
  return *c;
}

}  // namespace

void goLoose(std::function<void()> fn) {
  auto& c = counter();
  {
    std::lock_guard lk(c.mu);
    ++c.running;
  }
  std::thread([fn = std::move(fn), &c]() mutable {
    fn();
    fn = nullptr;  // what it holds goes before the count says it ended
    std::lock_guard lk(c.mu);
    if (--c.running == 0) c.cv.notify_all();
  }).detach();
}

void waitLoose() {
  auto& c = counter();
  std::unique_lock lk(c.mu);
  c.cv.wait(lk, [&] { return c.running == 0; });
}

}  // namespace halvorn::p2p
