#include "sessions/reconciler.h"

#include <algorithm>

#include "logx/logx.h"
#include "sessions/agenttool.h"
#include "sessions/titles.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

using namespace std::chrono_literals;

// Snapshots within this age of the last refresh share its picture.
constexpr auto kRefreshAge = 500ms;
// A launch mark outlives a found window by at most this long.
constexpr auto kLaunchingLimit = std::chrono::seconds(60);

// Texts on an agent's screen while it waits on a dialog the user must answer.
constexpr std::array<std::string_view, 2> kDialogTexts{"Enter to confirm", "trust this folder"};

Window engineWindow(const panes::Window& w) {
  Window out;
  out.Index = w.Index;
  out.Name = w.Name;
  out.Display = windowOption(w, "@display");
  out.Cwd = vpath::Default().MustVirtual(w.Cwd);
  out.PaneID = w.PaneID;
  out.PID = w.PID;
  out.StartedAt = w.StartedAt;
  out.Alive = w.Alive;
  out.ExitCode = w.ExitCode;
  out.Active = w.Active;
  out.Status = windowOption(w, "@tandrel_status");
  out.SessionID = ParseUUID(windowOption(w, "@tandrel_session"));
  out.TranscriptPath = windowOption(w, "@tandrel_transcript");
  out.AgentSessionID = windowOption(w, "@tandrel_agent_session");
  out.Worktree = windowOption(w, "@worktree");
  out.ParentBranch = windowOption(w, "@parent_branch");
  out.RootRepo = windowOption(w, "@root_repo");
  return out;
}

// Matches the records to the windows that carry their ids; ends the others and drops deleted
// ones whose window has gone.
void reconcile(std::vector<Session>& records, const Seen& seen,
               const std::map<std::string, Clock::time_point>& changedAt) {
  const Time now = Now();
  std::map<std::string, const Window*> bySession;
  for (const auto& w : seen.Windows) {
    if (w.SessionID.empty()) continue;
    auto [it, fresh] = bySession.emplace(w.SessionID, &w);
    if (!fresh && w.Index < it->second->Index) it->second = &w;
  }

  for (auto& s : records) {
    if (changedAt.contains(s.ID)) continue;
    auto found = bySession.find(s.ID);
    if (found == bySession.end()) {
      if (s.WindowIndex || s.LaunchingSince) {
        s.WindowIndex.reset();
        s.LaunchingSince.reset();
        s.AgentAlive = false;
        if (!s.EndedAt) s.EndedAt = now;
      }
      continue;
    }
    const Window& w = *found->second;
    bool alive = seen.Agents.contains(w.Index);
    s.WindowIndex = w.Index;
    s.EndedAt.reset();
    s.LastSeenAt = now;
    s.AgentAlive = alive;
    if (alive) {
      s.AgentSeenAt = now;
      s.LaunchingSince.reset();
    }
    if (!w.AgentSessionID.empty()) s.AgentTranscriptID = w.AgentSessionID;
    if (!w.TranscriptPath.empty()) s.TranscriptPath = w.TranscriptPath;
    if (!s.LaunchDisplay) {
      s.LaunchDisplay = w.Title();
    } else if (!w.Display.empty() && w.Display == s.Title && *s.LaunchDisplay != w.Display) {
      s.LaunchDisplay = w.Display;
    }
    if (s.LaunchingSince && now - *s.LaunchingSince > kLaunchingLimit) s.LaunchingSince.reset();
  }

  std::erase_if(records, [](const Session& s) {
    return s.DeletedAt.has_value() && !s.WindowIndex.has_value();
  });
}

}  // namespace

base::Result<std::vector<Window>> Reconciler::ListWindows() {
  auto listed = panes_.List();
  if (!listed) return base::Fail(listed.error());
  std::vector<Window> out;
  out.reserve(listed->size());
  for (const auto& w : *listed) out.push_back(engineWindow(w));
  return out;
}

Picture Reconciler::Snapshot() {
  refreshWhenStale();
  return store_.Snapshot();
}

SharedPicture Reconciler::SharedSnapshot() {
  refreshWhenStale();
  return store_.Shared();
}

void Reconciler::refreshWhenStale() {
  while (store_.Stale(kRefreshAge)) {
    std::unique_lock lock(refreshMu_);
    if (refreshing_) {
      const uint64_t seen = refreshes_;
      refreshed_.wait(lock, [&] { return refreshes_ != seen; });
      continue;  // it may have listed before the picture was marked stale
    }
    refreshing_ = true;
    lock.unlock();
    refresh();
    lock.lock();
    refreshing_ = false;
    ++refreshes_;
    refreshed_.notify_all();
    return;
  }
}

void Reconciler::refresh() {
  const auto listedAt = Clock::now();
  auto windows = ListWindows();
  store_.Listed(windows.has_value());
  if (!windows) return;
  Seen seen;
  seen.Agents = agentsPerWindow(*windows);
  seen.Prompts = promptsPerWindow(*windows, seen.Agents);
  seen.Windows = std::move(*windows);
  const Seen adopting = seen;
  store_.Reconcile(std::move(seen), listedAt, reconcile);
  adopt(adopting);
}
std::map<int64_t, AgentProc> Reconciler::agentsPerWindow(const std::vector<Window>& windows) {
  const std::vector<panes::Proc> table = panes_.ProcTable();
  std::map<int64_t, std::vector<const panes::Proc*>> byWindow;
  for (const auto& p : table) byWindow[p.Window].push_back(&p);
  std::map<int64_t, AgentProc> out;
  for (const auto& w : windows) {
    auto it = byWindow.find(w.Index);
    if (it == byWindow.end()) continue;
    auto& procs = it->second;
    std::stable_sort(procs.begin(), procs.end(), [](const panes::Proc* a, const panes::Proc* b) {
      if (a->StartedAt != b->StartedAt) return a->StartedAt < b->StartedAt;
      return a->PID < b->PID;
    });
    for (const panes::Proc* p : procs) {
      if (std::string tool = AgentTool(p->Args); !tool.empty()) {
        out[w.Index] = AgentProc{tool, p->PID, p->StartedAt};
        break;
      }
    }
  }
  return out;
}

std::map<int64_t, bool> Reconciler::promptsPerWindow(const std::vector<Window>& windows,
                                                     const std::map<int64_t, AgentProc>& agents) {
  std::map<int64_t, bool> out;
  for (const auto& w : windows) {
    if (!agents.contains(w.Index) || !w.Status.empty()) continue;
    panes::CaptureOptions opts;
    opts.Join = true;
    auto screen = panes_.Capture(w.Index, opts);
    if (!screen) continue;
    for (std::string_view t : kDialogTexts) {
      if (screen->find(t) != std::string::npos) {
        out[w.Index] = true;
        break;
      }
    }
  }
  return out;
}

void Reconciler::adopt(const Seen& seen) {
  const Time now = Now();
  const Engine::ClientPtr client = panes_.Cached();
  std::vector<Session> adopted;
  for (const auto& w : seen.Windows) {
    if (!w.SessionID.empty()) continue;
    auto agent = seen.Agents.find(w.Index);
    if (agent == seen.Agents.end()) continue;
    Session s;
    s.ID = NewUUID();
    s.ProfileID = hostID_;
    s.Tool = agent->second.Tool;
    s.Title = DefaultTitle(s.Tool, w.Cwd);
    s.Cwd = w.Cwd;
    s.CreatedAt = now;
    s.LastSeenAt = now;
    s.AgentSeenAt = now;
    s.WindowIndex = w.Index;
    s.AgentAlive = true;
    s.LaunchDisplay = w.Title();
    // The record joins the list only once the window carries its id; otherwise the next
    // refresh would end it and adopt the window again, one record per refresh.
    if (!client || !client->SetOption(w.Index, "@tandrel_session", s.ID)) continue;
    logx::Printf("sessions: adopted {} in window {} ({})", s.Tool, w.Index, s.Cwd);
    adopted.push_back(std::move(s));
  }
  store_.Add(std::move(adopted));
}

}  // namespace halvorn::sessions
