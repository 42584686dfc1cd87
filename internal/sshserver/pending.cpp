#include "sshserver/pending.h"

#include <iterator>
#include <tuple>

namespace halvorn::sshserver {

std::optional<uint64_t> PendingLogins::Add(uint64_t id, base::Clock::time_point now,
                                           const std::function<bool(uint64_t)>& owed) {
  std::optional<uint64_t> victim;
  if (entries_.size() >= cap_ && !entries_.empty()) {
    // The smallest key goes: a stalled connection before a fresh one, and one the server owes
    // its next move only when every one is such.
    auto key = [&](const auto& e) {
      bool stalled = now - e.second.since >= kStalledAfter;
      int stage = stalled ? e.second.stage : 0;
      return std::tuple(owed(e.first), !stalled, stage, e.second.since, e.first);
    };
    auto worst = entries_.begin();
    auto worstKey = key(*worst);
    for (auto it = std::next(worst); it != entries_.end(); ++it) {
      auto k = key(*it);
      if (k < worstKey) {
        worst = it;
        worstKey = k;
      }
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
