// The records, kept in sessions.json, and the picture of the pane host the last refresh took,
// under one lock that is never held while calling out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/oncelog.h"
#include "sessions/records.h"
#include "sessions/sessions.h"

namespace halvorn::sessions {

using Clock = std::chrono::steady_clock;
using Change = std::function<void(Session&)>;

// What a refresh saw of the pane host.
struct Seen {
  std::vector<Window> Windows;
  std::map<int64_t, AgentProc> Agents;
  std::map<int64_t, bool> Prompts;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Reconciliation's rules over the records, run under the store's lock with what the refresh
// saw and when each record was last stored or changed outside reconciliation.
using Rules = std::function<void(std::vector<Session>& records, const Seen& seen,
                                 const std::map<std::string, Clock::time_point>& changedAt)>;

class Store {
 public:
  explicit Store(OnceLog& log) : log_(log) {}

  // Reads sessions.json; a file that does not decode is kept aside and the store starts empty.
  void Load();
  // A copy of the record with this id (trimmed and upper-cased first).
  std::optional<Session> Get(std::string_view id);
  std::vector<Session> List();
  // Replaces every record with the same id, or appends; saves; the next Snapshot refreshes.
  void Put(const Session& s);
  // Applies change to the record whose id is exactly `id`; saves when its JSON form changed.
  // The change runs under the lock and must not call back into the engine.
  void Update(std::string_view id, const Change& change);
  // Appends records made outside the lock (adopted windows); saves.
  void Add(std::vector<Session> records);
  // Removes every record with this id and saves; the next Snapshot refreshes.
  void Forget(const std::string& id);

  // Copies of the records and the picture.
  Picture Snapshot();
  // The records and the picture shared until the next change; made at the first ask after one.
  SharedPicture Shared();
  // Whether the picture is older than `age`, or was never taken or was marked stale.
  bool Stale(Clock::duration age);
  void MarkStale();
  // A refresh has begun listing; `up` false: the pane host could not be listed, and the
  // picture is empty.
  void Listed(bool up);
  // Stores what a refresh that began listing at `listedAt` saw and applies `rules`; saves when
  // any record changed. A record changed since `listedAt` waits for the next refresh.
  void Reconcile(Seen seen, Clock::time_point listedAt, const Rules& rules);

 private:
  void saveLocked();
  // Every change to the records or the picture passes here, so readers of Shared see it.
  void changedLocked();

  OnceLog& log_;
  std::mutex mu_;  // guards everything below
  std::vector<Session> sessions_;
  Seen seen_;
  bool panesUp_ = false;
  Clock::time_point lastRefresh_{};  // the epoch means never
  // When each record was last stored or changed outside reconciliation: a listing begun before
  // that predates the change (a window opened or closed since), so the record waits for the next.
  std::map<std::string, Clock::time_point> changedAt_;
  uint64_t generation_ = 1;
  std::shared_ptr<const Picture> shared_;  // null until asked for after a change
};

}  // namespace halvorn::sessions
