// Branch sessions: agents in git worktrees of another session's folder, their merges watched
// until they land, and the clean-up after.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/tasks.h"
#include "sessions/records.h"
#include "sessions/sessions.h"
#include "worktrees/worktrees.h"

namespace halvorn::sessions {

struct Parts;

// The git work of branch sessions, replaceable so tests run without repositories.
struct GitOps {
  std::function<std::expected<worktrees::Worktree, worktrees::Error>(
      std::string_view folder, std::string_view name, bool init, std::string_view from,
      std::string_view agent)>
      Make;
  std::function<void(std::string_view root, std::string_view branch)> Remove;
  std::function<worktrees::Outcome(std::string_view root, std::string_view branch,
                                   std::string_view target, std::string_view worktree, bool squash)>
      TryMerge;
  std::function<bool(std::string_view root, std::string_view branch, std::string_view target,
                     bool squash)>
      Landed;
  std::function<std::optional<worktrees::Probe>(std::string_view worktree, std::string_view parent)>
      ProbeBranch;
  std::function<std::optional<std::string>(std::string_view root, std::string_view branch)> Tip;
  std::function<bool(std::string_view worktree)> Dirty;
  // The worktrees package's own.
  static GitOps Real();
};

// How many of the loop's ticks make a probe, and how long a merge may take to land before it
// counts as failed.
inline constexpr int64_t kProbeEvery = 4;
inline constexpr std::chrono::minutes kMergeTimeout{30};
// The only folders OpenBranch opens as worktrees.
inline constexpr std::string_view kWorktreesFolder = "/home/ubuntu/.tandrel/worktrees/";

// Git runs outside every lock; records change only through the store's Update.
class BranchWatcher {
 public:
  explicit BranchWatcher(Parts& parts) : parts_(parts) {}

  base::Result<Engine::Started> StartWorktree(std::string_view name, std::string_view tool,
                                              std::string_view message, bool initGit,
                                              const Session& parent, std::string_view base);
  base::Result<Engine::Started> OpenBranch(const WorktreeOpenBody& b);
  void DiscardWorktree(const WorktreeDiscardBody& b);
  // Marks the session's merge as running; Merge clears the mark when it ends.
  void MergeStarting(const std::string& id);
  // Merges the branch of `s` (the record as branch-merge left it) into its target.
  void Merge(Session s);
  // Ticks every kBranchTick until `stop` closes.
  void Loop(const base::Signal& stop);
  // One tick of the loop, numbered from 1: the merge watch, and on every kProbeEvery-th the
  // probes.
  void Tick(int64_t tick);
  void SetGit(GitOps git);
  GitOps Git();

 private:
  // What a merge watch compares against: the branch's tip and its own commit count when the
  // merge began (or when a restarted daemon first saw it).
  struct MergeFacts {
    std::optional<std::string> Tip;
    int64_t Own = 0;
  };
  MergeFacts mergeFacts(const Session& s, const GitOps& g);
  // The branch of session `id` has landed: the phase, the asking session, the clean-up.
  void landed(const std::string& id);
  // Whether a landing the watch sees may be believed.
  bool landingCounts(const Session& s, const GitOps& g);
  void watchMerge(const Session& s, const GitOps& g);
  void probe(const Session& s, const GitOps& g);
  void mergeEnded(const std::string& id);

  Parts& parts_;
  std::mutex mu_;  // guards git_, facts_ and merging_
  GitOps git_ = GitOps::Real();
  std::map<std::string, MergeFacts> facts_;
  std::multiset<std::string> merging_;  // one entry per merge task running
};

}  // namespace halvorn::sessions
