// The connections that have not logged in yet. Each holds a thread until it logs in or its
// handshake deadline passes, so they are capped, and a full house makes room for a newcomer by
// closing the one least likely to be a client on its way in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "base/context.h"

namespace halvorn::sshserver {

// A handshake step is a round trip; a connection without one for this long is stalled.
inline constexpr auto kStalledAfter = std::chrono::seconds(1);

class PendingLogins {
 public:
  explicit PendingLogins(size_t cap) : cap_(cap) {}

  // Counts a new connection in. When that makes one more than the cap, returns the one to close
  // (never `id`), which no longer counts: the least advanced of the stalled ones, the one stalled
  // longest among equals; with none stalled (a burst of fresh connections), the one longest
  // without a step. A client that keeps stepping forward is thus the last to go. Those for which
  // `owed` holds wait for the server, not the server for them (it is at work on them, or has
  // not read what they sent): they go only when all are such.
  std::optional<uint64_t> Add(uint64_t id, base::Clock::time_point now,
                              const std::function<bool(uint64_t)>& owed);
  // `id` reached `stage` at `now`; stages only count up. Unknown ids are ignored.
  void Step(uint64_t id, int stage, base::Clock::time_point now);
  // Logged in or gone.
  void Remove(uint64_t id) { entries_.erase(id); }
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    int stage = 0;
    base::Clock::time_point since;  // of the last step, or of the accept
  };

  size_t cap_;
  std::map<uint64_t, Entry> entries_;  // by id, which counts up with each accept
};

}  // namespace halvorn::sshserver
