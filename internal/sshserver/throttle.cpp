#include "sshserver/throttle.h"

#include <utility>

namespace halvorn::sshserver {

std::optional<uint64_t> LogThrottle::Allow(base::Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!start_ || now - *start_ >= period_) {
    start_ = now;
    written_ = 0;
  }
  if (written_ >= lines_) {
    ++held_;
    return std::nullopt;
  }
  ++written_;
  return std::exchange(held_, 0);
}

}  // namespace halvorn::sshserver
