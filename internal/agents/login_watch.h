// The sign-in watcher's clock, open to tests that cannot wait half an hour.
#pragma once

#include <chrono>

namespace halvorn::agents {

using namespace std::chrono_literals;

struct LoginTimings {
  std::chrono::milliseconds tick = 500ms;   // how often the screen is read
  std::chrono::milliseconds limit = 30min;  // when a sign-in gives up
};

// Applies to sign-ins started afterwards.
void SetLoginTimings(LoginTimings t);

}  // namespace halvorn::agents
