#include "daemon/stop_signals.h"

#include <atomic>
#include <memory>
#include <thread>

namespace halvorn::daemon {
namespace {

using namespace std::chrono_literals;

// The wait wakes this rarely when nothing happens.
constexpr auto kLongWait = 24h;

}  // namespace

// The signal wait runs on a thread of its own for the rest of the process, since nothing ends
// it but a signal; the caller sleeps until either that thread or `quit` closes its signal.
std::string WaitForStop(const base::Signal& quit) {
  auto word = std::make_shared<std::atomic<const char*>>(nullptr);
  base::Signal signalled;
  std::thread([word, signalled]() mutable {
    word->store(nextStopSignal());
    signalled.Close();
  }).detach();
  base::Context either = base::Context::Background().WithSignal(quit).WithSignal(signalled);
  while (!either.SleepFor(kLongWait)) {
  }
  const char* got = word->load();
  return got != nullptr ? got : "";
}

}  // namespace halvorn::daemon
