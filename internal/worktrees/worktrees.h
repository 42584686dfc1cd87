// Branch worktrees for coding agents: making one beside the user's checkout (with the files the
// repository lists for new worktrees), describing a folder's git state, merging a branch back,
// telling whether it has landed and how far it is ahead and behind, and removing it. Every git
// command runs as a bash script; paths in and out are virtual.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace halvorn::worktrees {

// A failure the control API answers with its HTTP status and message.
struct Error {
  int Status = 0;
  std::string Message;

  const std::string& what() const { return Message; }
};

// A worktree Make made. Path and Root are virtual paths.
struct Worktree {
  std::string Path;    // the new worktree's folder
  std::string Branch;  // "wt/<slug>" or "wt/<slug>-N"
  std::string Base;    // the branch or commit it started from
  std::string Root;    // the repository's main worktree
};

// Makes a worktree of the repository holding the virtual `folder` on a new branch named after
// `name`. `init` lets a plain folder become a repository first; `from` is a start point other
// than the checked-out one; `agent` is recorded beside the branch.
std::expected<Worktree, Error> Make(std::string_view folder, std::string_view name, bool init,
                                    std::string_view from, std::string_view agent);

// Removes the worktree that has `branch` checked out, the branch and the registry line. Only
// session branches ("wt/...") with a safe name are touched; every step is best effort.
void Remove(std::string_view root, std::string_view branch);

// A folder's git state for the session-start dialog.
struct GitState {
  std::string Kind;  // "repo", "noCommits" or "notRepo"
  bool Repo = false;
  std::vector<std::string> Branches;  // most recently committed first, no "wt/" branches
  std::vector<std::string> Includes;  // the lines of .worktreeinclude
  std::optional<std::string> Branch;  // the checked-out branch, when one is
};

constexpr auto describe(base::RecordOf<GitState>) {
  return base::Record(
      "GitState", base::Field("kind", &GitState::Kind), base::Field("repo", &GitState::Repo),
      base::Field("branches", &GitState::Branches), base::Field("includes", &GitState::Includes),
      base::Field("branch", &GitState::Branch));
}

GitState FolderState(std::string_view folder);

// A branch and folder name from free text: lower case, letters and numbers kept, runs of
// anything else one "-", at most 40 characters; "worktree" when nothing is left.
std::string Slug(std::string_view text);

// False for names git could misread or refuse (options, ranges, reflog forms, ...).
bool IsSafeBranchName(std::string_view name);

enum class Outcome { Merged, Dirty, Elsewhere, Conflict };
// "merged", "dirty", "elsewhere" or "conflict".
std::string_view OutcomeText(Outcome o);

// A shell fragment printing the path of the worktree that has `branch` checked out (nothing
// when none has), asking git in `folder` (in bash form; empty: the current folder).
std::string CheckoutOf(std::string_view branch, std::string_view folder);

// The merge script; `root` and `worktree` are already in bash form. It prints the outcome.
std::string MergeScript(std::string_view root, std::string_view branch, std::string_view target,
                        std::string_view worktree, bool squash);

// Merges `branch` into `target` where `target` is checked out; a failed merge is undone.
Outcome TryMerge(std::string_view root, std::string_view branch, std::string_view target,
                 std::string_view worktree, bool squash);

// Whether `branch` has landed in `target`: an ancestor of it, or for a squash merge the same
// tree.
bool Landed(std::string_view root, std::string_view branch, std::string_view target, bool squash);

// The commit `branch` points at in the repository `root`; none when git cannot say.
std::optional<std::string> Tip(std::string_view root, std::string_view branch);

// Whether the virtual `worktree` has uncommitted changes, with the merge script's test
// (submodules included). A folder that is gone has none; a git that cannot answer counts as
// changes, so nothing is removed on a guess.
bool Dirty(std::string_view worktree);

// How a branch worktree stands against its parent.
struct Probe {
  int64_t Ahead = 0;    // commits on the branch the parent lacks
  int64_t Behind = 0;   // commits on the parent the branch lacks
  int64_t Changed = 0;  // lines of uncommitted change
  std::string Root;     // the repository's main worktree, virtual
  std::string Parent;   // the parent branch used

  bool operator==(const Probe&) const = default;
};

// The probe of the virtual `worktree` against `parent` (empty: the main worktree's branch);
// none when the folder is missing or git cannot answer.
std::optional<Probe> ProbeBranch(std::string_view worktree, std::string_view parent);

// What the agent is asked to do when the merge could not be done straight away.
std::string MergePrompt(std::string_view branch, std::string_view target, bool squash,
                        Outcome outcome);
std::string PullRequestPrompt(std::string_view branch, std::string_view base);

}  // namespace halvorn::worktrees
