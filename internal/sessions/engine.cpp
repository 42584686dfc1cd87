#include <cerrno>

#include "base/strings.h"
#include "base/wholefile.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/sessions.h"

namespace halvorn::sessions {
namespace {

// Words in the error texts of a broken pane-host connection; platform texts are capitalised,
// so they are matched in any case.
constexpr std::array<std::string_view, 6> kDropWords{"broken pipe", "connection", "eof",
                                                     "closed",      "forcibly",   "reset"};

// A pane-host error that means the connection is gone and the next call must dial again.
// The pane host's own answers are sentinels, and those keep the client whatever they say.
bool brokenConnection(const base::Error& err) {
  for (const base::Error* s :
       {&panes::ErrNoWindow, &panes::ErrNoBuffer, &panes::ErrNoClient, &panes::ErrExited}) {
    if (err.Is(*s)) return false;
  }
  std::string text = base::ToLowerASCII(err.Message());
  for (std::string_view word : kDropWords) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// Distinct failure texts logged once each; past this many, new ones are no longer logged.
constexpr size_t kMaxLoggedTexts = 256;

std::string loadHostID() {
  const std::string file = paths::HostIDFile();
  if (auto text = base::ReadWholeFile(file)) {
    if (std::string id = ParseUUID(*text); !id.empty()) return id;
  }
  std::string id = NewUUID();
  (void)writeFile(file, id, 0600);
  return id;
}

}  // namespace

bool KnownTool(std::string_view tool) {
  for (std::string_view t : kTools) {
    if (t == tool) return true;
  }
  return false;
}

Engine::Engine(Connect connect) : HostID(loadHostID()), connect_(std::move(connect)) {
  loadSessions();
}

void Engine::loadSessions() {
  const std::string file = paths::SessionsFile();
  auto text = base::ReadWholeFile(file);
  if (!text) return;
  auto list = DecodeSessions(*text);
  if (list) {
    sessions_ = std::move(*list);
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

void Engine::saveLocked() {
  const std::string file = paths::SessionsFile();
  const std::string tmp = file + ".tmp";
  base::Status st = writeFile(tmp, EncodeSessions(sessions_), 0600, true);
  if (st) st = renameFile(tmp, file);
  if (!st) logOnce(fmt::format("sessions: couldn't save sessions.json: {}", st.error()));
}

void Engine::logOnce(const std::string& line) {
  {
    std::lock_guard lock(logMu_);
    if (logged_.size() >= kMaxLoggedTexts || !logged_.insert(line).second) return;
  }
  logx::Print(line);
}

base::Result<Engine::ClientPtr> Engine::Panes() {
  std::lock_guard lock(mu_);
  if (client_) return client_;
  auto c = connect_();
  if (!c) return base::Fail(c.error());
  client_ = ClientPtr(std::move(*c));
  return client_;
}

base::Status Engine::withPanes(const std::function<base::Status(panes::Client&)>& fn) {
  auto c = Panes();
  if (!c) return base::Fail(c.error());
  base::Status st = fn(**c);
  if (!st && brokenConnection(st.error())) {
    std::lock_guard lock(mu_);
    if (client_ == *c) {
      (void)client_->Close();
      client_.reset();
    }
  }
  return st;
}

base::Status Engine::setOption(int64_t index, const std::string& name, const std::string& value) {
  return withPanes([&](panes::Client& c) { return c.SetOption(index, name, value); });
}

base::Status Engine::killWindow(int64_t index) {
  return withPanes([&](panes::Client& c) { return c.KillWindow(index); });
}

base::Status Engine::SelectWindow(int64_t index) {
  return withPanes([&](panes::Client& c) { return c.SelectWindow(index); });
}

std::vector<panes::Proc> Engine::procTable() {
  std::vector<panes::Proc> table;
  (void)withPanes([&](panes::Client& c) -> base::Status {
    auto t = c.ProcTable();
    if (!t) return base::Fail(t.error());
    table = std::move(*t);
    return {};
  });
  return table;
}

std::optional<sessions::Session> Engine::Session(std::string_view id) {
  std::string want = ParseUUID(id);
  std::lock_guard lock(mu_);
  for (const auto& s : sessions_) {
    if (s.ID == want) return s;
  }
  return std::nullopt;
}

void Engine::put(const sessions::Session& s) {
  std::lock_guard lock(mu_);
  bool replaced = false;
  for (auto& existing : sessions_) {
    if (existing.ID == s.ID) {
      existing = s;
      replaced = true;
    }
  }
  if (!replaced) sessions_.push_back(s);
  changedAt_[s.ID] = std::chrono::steady_clock::now();
  saveLocked();
  lastRefresh_ = {};
}

void Engine::update(std::string_view id, const std::function<void(sessions::Session&)>& change) {
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    if (s.ID != id) continue;
    std::string before = base::WriteJSON(base::ToJson(s));
    change(s);
    if (base::WriteJSON(base::ToJson(s)) != before) {
      changedAt_[s.ID] = std::chrono::steady_clock::now();
      saveLocked();
    }
    return;
  }
}

}  // namespace halvorn::sessions
