#include "sessions/store.h"

#include <fmt/format.h>

#include "base/wholefile.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "sessions/files.h"

namespace halvorn::sessions {

void Store::Load() {
  const std::string file = paths::SessionsFile();
  auto text = base::ReadWholeFile(file);
  if (!text) return;
  auto list = DecodeSessions(*text);
  if (list) {
    std::lock_guard lock(mu_);
    sessions_ = std::move(*list);
    changedLocked();
    return;
  }
  // A file that does not decode is kept aside, so the next save does not overwrite it.
  std::string kept = fmt::format(
      "{}.bad-{}", file,
      std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count());
  if (renameFile(file, kept)) {
    logx::Printf("sessions: couldn't read sessions.json: {} — kept as {}", list.error(), kept);
  } else {
    logx::Printf("sessions: couldn't read sessions.json: {}", list.error());
  }
}

void Store::changedLocked() {
  ++generation_;
  shared_.reset();
}

void Store::saveLocked() {
  const std::string file = paths::SessionsFile();
  const std::string tmp = file + ".tmp";
  base::Status st = writeFile(tmp, EncodeSessions(sessions_), 0600, true);
  if (st) st = renameFile(tmp, file);
  if (!st) log_.Print(fmt::format("sessions: couldn't save sessions.json: {}", st.error()));
}

std::optional<Session> Store::Get(std::string_view id) {
  std::string want = ParseUUID(id);
  std::lock_guard lock(mu_);
  for (const auto& s : sessions_) {
    if (s.ID == want) return s;
  }
  return std::nullopt;
}

std::vector<Session> Store::List() {
  std::lock_guard lock(mu_);
  return sessions_;
}

void Store::Put(const Session& s) {
  std::lock_guard lock(mu_);
  bool replaced = false;
  for (auto& existing : sessions_) {
    if (existing.ID == s.ID) {
      existing = s;
      replaced = true;
    }
  }
  if (!replaced) sessions_.push_back(s);
  changedAt_[s.ID] = Clock::now();
  changedLocked();
  saveLocked();
  lastRefresh_ = {};
}

void Store::Update(std::string_view id, const Change& change) {
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    if (s.ID != id) continue;
    const Session before = s;
    change(s);
    if (s == before) return;
    changedLocked();
    if (base::WriteJSON(base::ToJson(s)) != base::WriteJSON(base::ToJson(before))) {
      changedAt_[s.ID] = Clock::now();
      saveLocked();
    }
    return;
  }
}

void Store::Add(std::vector<Session> records) {
  if (records.empty()) return;
  std::lock_guard lock(mu_);
  for (auto& r : records) sessions_.push_back(std::move(r));
  changedLocked();
  saveLocked();
}

void Store::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [&](const Session& r) { return r.ID == id; });
  changedLocked();
  saveLocked();
  lastRefresh_ = {};
}

Picture Store::Snapshot() { return *Shared().Pic; }

SharedPicture Store::Shared() {
  std::lock_guard lock(mu_);
  if (!shared_) {
    shared_ = std::make_shared<const Picture>(
        Picture{sessions_, seen_.Windows, seen_.Agents, seen_.Prompts, panesUp_});
  }
  return {shared_, generation_};
}

bool Store::Stale(Clock::duration age) {
  std::lock_guard lock(mu_);
  return lastRefresh_ == Clock::time_point{} || Clock::now() - lastRefresh_ > age;
}

void Store::MarkStale() {
  std::lock_guard lock(mu_);
  lastRefresh_ = {};
}

void Store::Listed(bool up) {
  std::lock_guard lock(mu_);
  lastRefresh_ = Clock::now();
  if (up || (!panesUp_ && seen_ == Seen{})) return;
  panesUp_ = false;
  seen_ = {};
  changedLocked();
}

void Store::Reconcile(Seen seen, Clock::time_point listedAt, const Rules& rules) {
  std::lock_guard lock(mu_);
  bool pictureChanged = !panesUp_ || seen != seen_;
  panesUp_ = true;
  seen_ = std::move(seen);
  // Compared as records first: encoding the list is the costly part, and a refresh that finds
  // the windows as they were changes nothing.
  const std::vector<Session> before = sessions_;
  std::erase_if(changedAt_, [&](const auto& c) { return c.second < listedAt; });
  rules(sessions_, seen_, changedAt_);
  if (sessions_ != before) {
    pictureChanged = true;
    if (base::WriteJSON(base::ToJson(sessions_)) != base::WriteJSON(base::ToJson(before))) {
      saveLocked();
    }
  }
  if (pictureChanged) changedLocked();
}

}  // namespace halvorn::sessions
