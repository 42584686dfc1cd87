#include <algorithm>

#include "logx/logx.h"
#include "sessions/sessions.h"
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

}  // namespace

std::string windowOption(const panes::Window& w, const char* name) {
  auto it = w.Options.find(name);
  return it == w.Options.end() ? "" : it->second;
}

base::Result<std::vector<Window>> Engine::ListWindows() {
  std::vector<panes::Window> listed;
  base::Status st = withPanes([&](panes::Client& c) -> base::Status {
    auto l = c.List(false);
    if (!l) return base::Fail(l.error());
    listed = std::move(*l);
    return {};
  });
  if (!st) return base::Fail(st.error());
  std::vector<Window> out;
  out.reserve(listed.size());
  for (const auto& w : listed) out.push_back(engineWindow(w));
  return out;
}

Picture Engine::Snapshot() {
  bool stale;
  {
    std::lock_guard lock(mu_);
    stale = lastRefresh_ == std::chrono::steady_clock::time_point{} ||
            std::chrono::steady_clock::now() - lastRefresh_ > kRefreshAge;
  }
  if (stale) refresh();
  std::lock_guard lock(mu_);
  return Picture{sessions_, lastWindows_, lastAgents_, lastPrompt_, panesUp_};
}

void Engine::refresh() {
  const auto listedAt = std::chrono::steady_clock::now();
  auto windows = ListWindows();
  {
    std::lock_guard lock(mu_);
    lastRefresh_ = std::chrono::steady_clock::now();
    if (!windows) {
      panesUp_ = false;
      lastWindows_.clear();
      lastAgents_.clear();
      lastPrompt_.clear();
      return;
    }
  }
  auto agents = agentsPerWindow(*windows);
  auto prompts = promptsPerWindow(*windows, agents);
  std::lock_guard lock(mu_);
  panesUp_ = true;
  lastWindows_ = std::move(*windows);
  lastAgents_ = std::move(agents);
  lastPrompt_ = std::move(prompts);
  reconcileLocked(listedAt);
}

std::map<int64_t, AgentProc> Engine::agentsPerWindow(const std::vector<Window>& windows) {
  const std::vector<panes::Proc> table = procTable();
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

std::map<int64_t, bool> Engine::promptsPerWindow(const std::vector<Window>& windows,
                                                 const std::map<int64_t, AgentProc>& agents) {
  std::map<int64_t, bool> out;
  for (const auto& w : windows) {
    if (!agents.contains(w.Index) || !w.Status.empty()) continue;
    std::string screen;
    base::Status st = withPanes([&](panes::Client& c) -> base::Status {
      panes::CaptureOptions opts;
      opts.Join = true;
      auto text = c.Capture(w.Index, opts);
      if (!text) return base::Fail(text.error());
      screen = std::move(*text);
      return {};
    });
    if (!st) continue;
    for (std::string_view t : kDialogTexts) {
      if (screen.find(t) != std::string::npos) {
        out[w.Index] = true;
        break;
      }
    }
  }
  return out;
}

void Engine::reconcileLocked(std::chrono::steady_clock::time_point listedAt) {
  const std::string before = base::WriteJSON(base::ToJson(sessions_));
  const Time now = Now();

  std::map<std::string, const Window*> bySession;
  for (const auto& w : lastWindows_) {
    if (w.SessionID.empty()) continue;
    auto [it, fresh] = bySession.emplace(w.SessionID, &w);
    if (!fresh && w.Index < it->second->Index) it->second = &w;
  }

  std::erase_if(changedAt_, [&](const auto& c) { return c.second < listedAt; });
  for (auto& s : sessions_) {
    if (changedAt_.contains(s.ID)) continue;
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
    bool alive = lastAgents_.contains(w.Index);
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

  std::erase_if(sessions_, [](const sessions::Session& s) {
    return s.DeletedAt.has_value() && !s.WindowIndex.has_value();
  });

  for (const auto& w : lastWindows_) {
    if (!w.SessionID.empty()) continue;
    auto agent = lastAgents_.find(w.Index);
    if (agent == lastAgents_.end()) continue;
    sessions::Session s;
    s.ID = NewUUID();
    s.ProfileID = HostID;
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
    if (!client_ || !client_->SetOption(w.Index, "@tandrel_session", s.ID)) continue;
    logx::Printf("sessions: adopted {} in window {} ({})", s.Tool, w.Index, s.Cwd);
    sessions_.push_back(std::move(s));
  }

  if (base::WriteJSON(base::ToJson(sessions_)) != before) saveLocked();
}

}  // namespace halvorn::sessions
