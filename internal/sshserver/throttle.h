// A bound on how often one kind of log line is written, so a peer that repeats what makes it
// cannot fill the log.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace halvorn::sshserver {

class LogThrottle {
 public:
  // At most `lines` lines in each `period`, counted from the first line of the period.
  LogThrottle(int lines, base::Clock::duration period) : lines_(lines), period_(period) {}

  // Whether a line for the event at `now` may be written: if so, how many events went unwritten
  // since the last line that was; if not, the event is counted among those.
  std::optional<uint64_t> Allow(base::Clock::time_point now);

 private:
  const int lines_;
  const base::Clock::duration period_;
  std::mutex mu_;
  std::optional<base::Clock::time_point> start_;  // of the current period
  int written_ = 0;                               // lines in it
  uint64_t held_ = 0;                             // events since the last line written
};

}  // namespace halvorn::sshserver
