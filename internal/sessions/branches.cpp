// Branch sessions: agents in git worktrees of another session's folder, their merges watched
// until they land, and the clean-up after. Git runs outside the engine lock; records change
// only through `update`.
#include <fmt/format.h>

#include "base/strings.h"
#include "logx/logx.h"
#include "sessions/files.h"
#include "sessions/sessions.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

constexpr std::string_view kMergeTimedOut =
    "The merge hasn't landed after 30 minutes — ask the agent where it stands.";
constexpr std::string_view kKeptDirty =
    "Merged, but the worktree still has uncommitted changes, so it was kept.";

// Inside the worktrees folder, with no "." or ".." step that could leave it.
bool inWorktrees(std::string_view folder) {
  if (!folder.starts_with(kWorktreesFolder)) return false;
  for (const auto& part : base::Split(folder, "/")) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

bool watched(const Session& s) {
  return s.BranchMerge &&
         (s.BranchMerge->Phase == "merging" || s.BranchMerge->Phase == "conflicts");
}

}  // namespace

GitOps GitOps::Real() {
  return GitOps{worktrees::Make,        worktrees::Remove, worktrees::TryMerge, worktrees::Landed,
                worktrees::ProbeBranch, worktrees::Tip,    worktrees::Dirty};
}

void Engine::setGit(GitOps git) {
  std::lock_guard lock(gitMu_);
  git_ = std::move(git);
}

GitOps Engine::git() {
  std::lock_guard lock(gitMu_);
  return git_;
}

base::Result<Engine::Started> Engine::StartWorktree(std::string_view name, std::string_view tool,
                                                    std::string_view message, bool initGit,
                                                    const sessions::Session& parent,
                                                    std::string_view base) {
  if (!KnownTool(tool)) return base::Fail(Errorf(400, "unknown agent {}", tool));
  auto made = git().Make(parent.Cwd, name, initGit, base, tool);
  if (!made) return base::Fail(Errorf(made.error().Status, "{}", made.error().Message));
  std::string id = NewUUID();
  auto argv = Launch(tool, message.empty() ? std::nullopt : std::optional<std::string>(message),
                     std::nullopt, "", {});
  if (!argv) return base::Fail(argv.error());
  const std::string title(name);
  auto index = newWindow(made->Path, std::string(tool),
                         {{"@display", title},
                          {"@tandrel_session", id},
                          {"@worktree", made->Branch},
                          {"@parent_branch", made->Base},
                          {"@root_repo", made->Root}},
                         *argv, "");
  if (!index) return base::Fail(Errorf(500, "Couldn't open a window: {}", index.error()));

  sessions::Session s;
  s.ID = id;
  s.ProfileID = HostID;
  s.Tool = tool;
  s.Title = title;
  s.Cwd = made->Path;
  s.CreatedAt = Now();
  if (!message.empty()) s.OpeningMessage = std::string(message);
  s.WindowIndex = *index;
  s.LaunchingSince = Now();
  s.LaunchDisplay = title;
  s.UserTitled = true;
  s.WorktreeOf = parent.ID;
  s.WorktreeBranch = made->Branch;
  s.BranchParent = made->Base;
  s.BranchRoot = made->Root;
  put(s);
  logx::Printf("sessions: branch {} of “{}” → window {}", made->Branch, parent.Title, *index);
  return Started{id, *index};
}

base::Result<Engine::Started> Engine::OpenBranch(std::string_view folder, std::string_view branch,
                                                 std::string_view parentBranch,
                                                 std::string_view repository, std::string_view tool,
                                                 std::string_view display) {
  if (!inWorktrees(folder)) return base::Fail(Errorf(400, "Not a Tandrel worktree"));
  auto started = Start(tool, folder, "", "", {}, {});
  if (!started) return base::Fail(started.error());
  const std::string title(display.empty() ? branch : display);
  for (const auto& [key, value] : {std::pair<std::string, std::string_view>{"@worktree", branch},
                                   {"@parent_branch", parentBranch},
                                   {"@root_repo", repository},
                                   {"@display", title}}) {
    if (!value.empty()) (void)setOption(started->Window, key, std::string(value));
  }
  update(started->ID, [&](sessions::Session& r) {
    r.Title = title;
    r.LaunchDisplay = title;
    r.UserTitled = true;
    r.WorktreeBranch = std::string(branch);
    r.BranchParent = parentBranch.empty() ? std::nullopt : std::optional<std::string>(parentBranch);
    r.BranchRoot = repository.empty() ? std::nullopt : std::optional<std::string>(repository);
  });
  return started;
}

void Engine::DiscardWorktree(std::string_view repository, std::string_view branch,
                             std::string_view sessionID) {
  if (!sessionID.empty()) {
    auto s = Session(sessionID);
    if (s && s->WorktreeBranch == branch) {
      (void)Command(s->ID, "branch-discard", base::Json::object());
      return;
    }
  }
  if (!repository.empty() && branch.starts_with("wt/")) {
    git().Remove(repository, branch);
    logx::Printf("sessions: discarded left-behind {}", branch);
  }
}

void Engine::mergeStarting(const std::string& id) {
  std::lock_guard lock(branchMu_);
  merging_.insert(id);
}

Engine::MergeFacts Engine::mergeFacts(const sessions::Session& s, const GitOps& g) {
  MergeFacts f;
  f.Tip = g.Tip(*s.BranchRoot, *s.WorktreeBranch);
  if (auto p = g.ProbeBranch(s.Cwd, s.BranchMerge->Target)) f.Own = p->Ahead;
  return f;
}

void Engine::merge(sessions::Session s) {
  struct Done {
    Engine& e;
    const std::string id;
    ~Done() {
      std::lock_guard lock(e.branchMu_);
      if (auto it = e.merging_.find(id); it != e.merging_.end()) e.merging_.erase(it);
    }
  } done{*this, s.ID};
  if (!s.WorktreeBranch || !s.BranchRoot || !s.BranchMerge) return;
  const GitOps g = git();
  MergeFacts facts = mergeFacts(s, g);
  {
    std::lock_guard lock(branchMu_);
    facts_[s.ID] = facts;
  }
  const BranchMerge& m = *s.BranchMerge;
  worktrees::Outcome outcome =
      g.TryMerge(*s.BranchRoot, *s.WorktreeBranch, m.Target, s.Cwd, m.Squash);
  logx::Printf("sessions: merge {} → {}: {}", *s.WorktreeBranch, m.Target,
               worktrees::OutcomeText(outcome));
  if (outcome == worktrees::Outcome::Merged) {
    landed(s.ID);
    return;
  }
  update(s.ID, [](sessions::Session& r) {
    if (r.BranchMerge) r.BranchMerge->Phase = "conflicts";
  });
  auto r = Command(s.ID, "resume",
                   base::Json{{"message", worktrees::MergePrompt(*s.WorktreeBranch, m.Target,
                                                                 m.Squash, outcome)}});
  if (!r) logx::Printf("sessions: couldn't ask {} to finish the merge: {}", s.ID, r.error());
}

void Engine::landed(const std::string& id) {
  auto s = Session(id);
  if (!s || !s->BranchMerge) return;
  const BranchMerge m = *s->BranchMerge;
  {
    std::lock_guard lock(branchMu_);
    facts_.erase(id);
  }
  const bool cleanUp = m.RemoveAfter && s->WorktreeBranch && s->BranchRoot;
  const GitOps g = git();
  // Uncommitted work is never removed: the merge counts, the worktree and its window stay.
  const bool keep = cleanUp && g.Dirty(s->Cwd);
  update(id, [keep](sessions::Session& r) {
    if (r.BranchMerge) {
      r.BranchMerge->Phase = "merged";
      if (keep) r.BranchMerge->Detail = std::string(kKeptDirty);
    }
    r.BranchInfo.reset();
  });
  if (m.AskedBy && *m.AskedBy != id && Session(*m.AskedBy)) {
    backgroundResume(*m.AskedBy, "'" + s->WorktreeBranch.value_or("") + "' (session “" + s->Title +
                                     "”) is merged into '" + m.Target + "'.");
  }
  if (!cleanUp) return;
  if (keep) {
    logx::Printf("sessions: {} is merged but its worktree has uncommitted changes — kept",
                 *s->WorktreeBranch);
    return;
  }
  killOwnWindow(*s);
  g.Remove(*s->BranchRoot, *s->WorktreeBranch);
  update(id, [now = Now()](sessions::Session& r) {
    r.WindowIndex.reset();
    r.AgentAlive = false;
    r.FolderMissing = true;
    if (!r.EndedAt) r.EndedAt = now;
    r.ArchivedAt = now;
  });
}

bool Engine::landingCounts(const sessions::Session& s, const GitOps& g) {
  MergeFacts facts;
  {
    std::lock_guard lock(branchMu_);
    facts = facts_[s.ID];
  }
  if (facts.Own > 0) return true;
  auto tip = g.Tip(*s.BranchRoot, *s.WorktreeBranch);
  return tip && facts.Tip && *tip != *facts.Tip;
}

void Engine::watchMerge(const sessions::Session& s, const GitOps& g) {
  {
    std::lock_guard lock(branchMu_);
    if (merging_.contains(s.ID)) return;
  }
  bool known = false;
  {
    std::lock_guard lock(branchMu_);
    auto it = facts_.find(s.ID);
    known = it != facts_.end() && it->second.Tip;
  }
  if (!known) {
    // A restarted daemon, or a tip git could not name: what the branch holds now is the
    // baseline.
    MergeFacts f = mergeFacts(s, g);
    std::lock_guard lock(branchMu_);
    facts_[s.ID] = f;
  }
  const BranchMerge& m = *s.BranchMerge;
  if (g.Landed(*s.BranchRoot, *s.WorktreeBranch, m.Target, m.Squash) && landingCounts(s, g)) {
    landed(s.ID);
    return;
  }
  if (Now() - m.StartedAt > kMergeTimeout) {
    update(s.ID, [](sessions::Session& r) {
      if (!r.BranchMerge) return;
      r.BranchMerge->Phase = "failed";
      r.BranchMerge->Detail = std::string(kMergeTimedOut);
    });
  }
}

void Engine::probe(const sessions::Session& s, const GitOps& g) {
  if ((s.BranchMerge && s.BranchMerge->Phase == "merged") || s.FolderMissing.value_or(false)) {
    return;
  }
  auto p = g.ProbeBranch(s.Cwd, s.BranchParent.value_or(""));
  if (!p) {
    auto real = vpath::Default().ToReal(s.Cwd);
    if (!real || exists(*real)) return;
    update(s.ID, [](sessions::Session& r) { r.FolderMissing = true; });
    return;
  }
  update(s.ID, [&, now = Now()](sessions::Session& r) {
    BranchInfo counts{p->Ahead, p->Behind, p->Changed, now};
    if (!r.BranchInfo || r.BranchInfo->Ahead != counts.Ahead ||
        r.BranchInfo->Behind != counts.Behind || r.BranchInfo->Changed != counts.Changed) {
      r.BranchInfo = counts;
    }
    if (!r.BranchRoot) r.BranchRoot = p->Root;
    if (!r.BranchParent) r.BranchParent = p->Parent;
  });
}

void Engine::branchTick(int64_t tick) {
  std::vector<sessions::Session> list;
  {
    std::lock_guard lock(mu_);
    list = sessions_;
  }
  const GitOps g = git();
  for (const auto& s : list) {
    if (!s.WorktreeBranch || !s.BranchRoot || s.DeletedAt) continue;
    if (watched(s)) {
      watchMerge(s, g);
      continue;
    }
    if (tick % kProbeEvery == 0) probe(s, g);
  }
}

void Engine::BranchLoop(const base::Signal& stop) {
  for (int64_t tick = 1; !stop.WaitFor(kBranchTick); ++tick) branchTick(tick);
}

}  // namespace halvorn::sessions
