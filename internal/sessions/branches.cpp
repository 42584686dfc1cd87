#include "sessions/branches.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "logx/logx.h"
#include "sessions/agenttool.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/verbs.h"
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

void BranchWatcher::SetGit(GitOps git) {
  std::lock_guard lock(mu_);
  git_ = std::move(git);
}

GitOps BranchWatcher::Git() {
  std::lock_guard lock(mu_);
  return git_;
}

base::Result<Engine::Started> BranchWatcher::StartWorktree(std::string_view name,
                                                           std::string_view tool,
                                                           std::string_view message, bool initGit,
                                                           const Session& parent,
                                                           std::string_view base) {
  if (!KnownTool(tool)) return base::Fail(Errorf(400, "unknown agent {}", tool));
  auto made = Git().Make(parent.Cwd, name, initGit, base, tool);
  if (!made) return base::Fail(Errorf(made.error().Status, "{}", made.error().Message));
  std::string id = NewUUID();
  auto argv = parts_.launcher.Launch(
      tool, message.empty() ? std::nullopt : std::optional<std::string>(message), std::nullopt, "",
      {});
  if (!argv) return base::Fail(argv.error());
  const std::string title(name);
  auto index = parts_.launcher.NewWindow(made->Path, std::string(tool),
                                         {{"@display", title},
                                          {"@tandrel_session", id},
                                          {"@worktree", made->Branch},
                                          {"@parent_branch", made->Base},
                                          {"@root_repo", made->Root}},
                                         *argv, "");
  if (!index) return base::Fail(Errorf(500, "Couldn't open a window: {}", index.error()));

  Session s = parts_.launcher.Record(id, tool, title, made->Path, message, *index);
  s.UserTitled = true;
  s.WorktreeOf = parent.ID;
  s.WorktreeBranch = made->Branch;
  s.BranchParent = made->Base;
  s.BranchRoot = made->Root;
  parts_.store.Put(s);
  logx::Printf("sessions: branch {} of “{}” → window {}", made->Branch, parent.Title, *index);
  return Engine::Started{id, *index};
}

base::Result<Engine::Started> BranchWatcher::OpenBranch(const WorktreeOpenBody& b) {
  if (!inWorktrees(b.Dir)) return base::Fail(Errorf(400, "Not a Tandrel worktree"));
  auto started = parts_.launcher.Start({.Tool = b.Tool, .Cwd = b.Dir});
  if (!started) return base::Fail(started.error());
  const std::string& title = b.Display.empty() ? b.Branch : b.Display;
  for (const auto& [key, value] :
       {std::pair<std::string, const std::string&>{"@worktree", b.Branch},
        {"@parent_branch", b.Parent},
        {"@root_repo", b.Root},
        {"@display", title}}) {
    if (!value.empty()) (void)parts_.panes.SetOption(started->Window, key, value);
  }
  parts_.store.Update(started->ID, [&](Session& r) {
    r.Title = title;
    r.LaunchDisplay = title;
    r.UserTitled = true;
    r.WorktreeBranch = b.Branch;
    r.BranchParent = b.Parent.empty() ? std::nullopt : std::optional(b.Parent);
    r.BranchRoot = b.Root.empty() ? std::nullopt : std::optional(b.Root);
  });
  return started;
}

void BranchWatcher::DiscardWorktree(const WorktreeDiscardBody& b) {
  if (!b.Session.empty()) {
    auto s = parts_.store.Get(b.Session);
    if (s && s->WorktreeBranch == b.Branch) {
      (void)Command(parts_, s->ID, "branch-discard", VerbBody{});
      return;
    }
  }
  if (!b.Root.empty() && b.Branch.starts_with("wt/")) {
    Git().Remove(b.Root, b.Branch);
    logx::Printf("sessions: discarded left-behind {}", b.Branch);
  }
}

void BranchWatcher::MergeStarting(const std::string& id) {
  std::lock_guard lock(mu_);
  merging_.insert(id);
}

void BranchWatcher::mergeEnded(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = merging_.find(id); it != merging_.end()) merging_.erase(it);
}

BranchWatcher::MergeFacts BranchWatcher::mergeFacts(const Session& s, const GitOps& g) {
  MergeFacts f;
  f.Tip = g.Tip(*s.BranchRoot, *s.WorktreeBranch);
  if (auto p = g.ProbeBranch(s.Cwd, s.BranchMerge->Target)) f.Own = p->Ahead;
  return f;
}

void BranchWatcher::Merge(Session s) {
  struct Done {
    BranchWatcher& w;
    const std::string id;
    ~Done() { w.mergeEnded(id); }
  } done{*this, s.ID};
  if (!s.WorktreeBranch || !s.BranchRoot || !s.BranchMerge) return;
  const GitOps g = Git();
  MergeFacts facts = mergeFacts(s, g);
  {
    std::lock_guard lock(mu_);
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
  parts_.store.Update(s.ID, [](Session& r) {
    if (r.BranchMerge) r.BranchMerge->Phase = "conflicts";
  });
  auto r =
      Command(parts_, s.ID, "resume",
              {.Message = worktrees::MergePrompt(*s.WorktreeBranch, m.Target, m.Squash, outcome)});
  if (!r) logx::Printf("sessions: couldn't ask {} to finish the merge: {}", s.ID, r.error());
}

void BranchWatcher::landed(const std::string& id) {
  auto s = parts_.store.Get(id);
  if (!s || !s->BranchMerge) return;
  const BranchMerge m = *s->BranchMerge;
  {
    std::lock_guard lock(mu_);
    facts_.erase(id);
  }
  const bool cleanUp = m.RemoveAfter && s->WorktreeBranch && s->BranchRoot;
  const GitOps g = Git();
  // Uncommitted work is never removed: the merge counts, the worktree and its window stay.
  const bool keep = cleanUp && g.Dirty(s->Cwd);
  parts_.store.Update(id, [keep](Session& r) {
    if (r.BranchMerge) {
      r.BranchMerge->Phase = "merged";
      if (keep) r.BranchMerge->Detail = std::string(kKeptDirty);
    }
    r.BranchInfo.reset();
  });
  if (m.AskedBy && *m.AskedBy != id && parts_.store.Get(*m.AskedBy)) {
    BackgroundResume(parts_, *m.AskedBy,
                     "'" + s->WorktreeBranch.value_or("") + "' (session “" + s->Title +
                         "”) is merged into '" + m.Target + "'.");
  }
  if (!cleanUp) return;
  if (keep) {
    logx::Printf("sessions: {} is merged but its worktree has uncommitted changes — kept",
                 *s->WorktreeBranch);
    return;
  }
  KillOwnWindow(parts_, *s);
  g.Remove(*s->BranchRoot, *s->WorktreeBranch);
  parts_.store.Update(id, [now = Now()](Session& r) {
    r.WindowIndex.reset();
    r.AgentAlive = false;
    r.FolderMissing = true;
    if (!r.EndedAt) r.EndedAt = now;
    r.ArchivedAt = now;
  });
}

bool BranchWatcher::landingCounts(const Session& s, const GitOps& g) {
  MergeFacts facts;
  {
    std::lock_guard lock(mu_);
    facts = facts_[s.ID];
  }
  if (facts.Own > 0) return true;
  auto tip = g.Tip(*s.BranchRoot, *s.WorktreeBranch);
  return tip && facts.Tip && *tip != *facts.Tip;
}

void BranchWatcher::watchMerge(const Session& s, const GitOps& g) {
  {
    std::lock_guard lock(mu_);
    if (merging_.contains(s.ID)) return;
  }
  bool known = false;
  {
    std::lock_guard lock(mu_);
    auto it = facts_.find(s.ID);
    known = it != facts_.end() && it->second.Tip;
  }
  if (!known) {
    // A restarted daemon, or a tip git could not name: what the branch holds now is the
    // baseline.
    MergeFacts f = mergeFacts(s, g);
    std::lock_guard lock(mu_);
    facts_[s.ID] = f;
  }
  const BranchMerge& m = *s.BranchMerge;
  if (g.Landed(*s.BranchRoot, *s.WorktreeBranch, m.Target, m.Squash) && landingCounts(s, g)) {
    landed(s.ID);
    return;
  }
  if (Now() - m.StartedAt > kMergeTimeout) {
    parts_.store.Update(s.ID, [](Session& r) {
      if (!r.BranchMerge) return;
      r.BranchMerge->Phase = "failed";
      r.BranchMerge->Detail = std::string(kMergeTimedOut);
    });
  }
}

void BranchWatcher::probe(const Session& s, const GitOps& g) {
  if ((s.BranchMerge && s.BranchMerge->Phase == "merged") || s.FolderMissing.value_or(false)) {
    return;
  }
  auto p = g.ProbeBranch(s.Cwd, s.BranchParent.value_or(""));
  if (!p) {
    auto real = vpath::Default().ToReal(s.Cwd);
    if (!real || exists(*real)) return;
    parts_.store.Update(s.ID, [](Session& r) { r.FolderMissing = true; });
    return;
  }
  parts_.store.Update(s.ID, [&, now = Now()](Session& r) {
    BranchInfo counts{p->Ahead, p->Behind, p->Changed, now};
    if (!r.BranchInfo || r.BranchInfo->Ahead != counts.Ahead ||
        r.BranchInfo->Behind != counts.Behind || r.BranchInfo->Changed != counts.Changed) {
      r.BranchInfo = counts;
    }
    if (!r.BranchRoot) r.BranchRoot = p->Root;
    if (!r.BranchParent) r.BranchParent = p->Parent;
  });
}

void BranchWatcher::Tick(int64_t tick) {
  const GitOps g = Git();
  for (const auto& s : parts_.store.List()) {
    if (!s.WorktreeBranch || !s.BranchRoot || s.DeletedAt) continue;
    if (watched(s)) {
      watchMerge(s, g);
      continue;
    }
    if (tick % kProbeEvery == 0) probe(s, g);
  }
}

void BranchWatcher::Loop(const base::Signal& stop) {
  for (int64_t tick = 1; !stop.WaitFor(kBranchTick); ++tick) Tick(tick);
}

}  // namespace halvorn::sessions
