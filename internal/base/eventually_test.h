// Waiting in a test for what another thread or process makes true, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace halvorn::base {

// Polls `ok` every `step` until it holds or `limit` has passed; a last look after the limit.
template <typename F>
bool Eventually(F&& ok, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(step);
  }
  return ok();
}

}  // namespace halvorn::base
