#include "sshserver/pending.h"

#include <tuple>

namespace halvorn::sshserver {

std::optional<uint64_t> PendingLogins::Add(uint64_t id, base::Clock::time_point now) {
  std::optional<uint64_t> victim;
  if (entries_.size() >= cap_ && !entries_.empty()) {
    // Smallest key goes; a stalled connection always before a fresh one.
    auto key = [&](const auto& e) {
      bool stalled = now - e.second.since >= kStalledAfter;
      int stage = stalled ? e.second.stage : 0;
      return std::tuple(!stalled, stage, e.second.since, e.first);
    };
    auto worst = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (key(*it) < key(*worst)) worst = it;
    }
    victim = worst->first;
    entries_.erase(worst);
  }
  entries_[id] = Entry{0, now};
  return victim;
}

void PendingLogins::Step(uint64_t id, int stage, base::Clock::time_point now) {
  auto it = entries_.find(id);
  if (it == entries_.end() || stage < it->second.stage) return;
  it->second = Entry{stage, now};
}

}  // namespace halvorn::sshserver
