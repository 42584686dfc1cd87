// Tells the broker when this machine's network path may have changed: a signature of the
// usable, non-virtual interfaces and their IPv4 addresses, handed to a handler at start, on
// every poll and shortly after the system reports an interface change. It never compares
// signatures itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"

namespace halvorn::p2p::netmon {

inline constexpr std::chrono::seconds kDefaultPollEvery{30};
// A burst of change notifications within this window yields one reading.
inline constexpr std::chrono::milliseconds kKickMerge{750};

struct Update {
  std::string Signature;
  bool Usable = false;
};

// One interface as the system lists it: its name, flags and IPv4 addresses (dotted).
struct Interface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  std::vector<std::string> IPv4;
};

class Monitor {
 public:
  Monitor() = default;
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  std::function<void(const Update&)> Handler;
  std::chrono::milliseconds PollEvery{0};  // 0 means kDefaultPollEvery

  // Effective once; a stopped monitor stays stopped.
  void Start();
  void Stop();
  // Never blocks; a kick before Start is lost.
  void Kick();

 private:
  void run();
  void emit();

  std::once_flag once_;
  // Guards kicked_, started_ and stopping_. The task's waits end on stopping_ rather than on a
  // stop_token: MinGW's runtime can hang for good removing a stop callback that is running.
  std::mutex mu_;
  std::condition_variable cv_;
  bool kicked_ = false;
  bool started_ = false;
  bool stopping_ = false;
  std::thread task_;
};

// The current reading from the system's interface list.
Update Current();
// The reading from a given list (no system call).
Update Read(const std::vector<Interface>& interfaces);
// "satisfied" or "unsatisfied", "|", the names, "|", the entries; each list deduplicated,
// sorted by bytes and joined by ",".
std::string Signature(bool usable, std::vector<std::string> names,
                      std::vector<std::string> entries);
std::vector<std::string> dedupeSorted(std::vector<std::string> items);
bool isVirtual(std::string_view name);

// The system's interfaces; false when they cannot be listed.
bool listInterfaces(std::vector<Interface>& out);
// Calls `kick` on every interface or address change until the returned cancel function is
// called; when notifications cannot be had the cancel function does nothing.
std::function<void()> startNotify(std::function<void()> kick);

// The netlink reader's one job, kept apart so it can be checked on any bytes: whether a
// buffer of routing messages holds a link or IPv4/IPv6 address change. Every header is
// length-checked before it is read; a malformed buffer counts as a change.
bool netlinkHasChange(const char* data, size_t len);

}  // namespace halvorn::p2p::netmon
