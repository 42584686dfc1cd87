#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

std::string reason(std::string_view target, Outcome outcome) {
  switch (outcome) {
    case Outcome::Dirty:
      return "This worktree has uncommitted changes.";
    case Outcome::Elsewhere:
      return "'" + std::string(target) +
             "' isn't checked out anywhere, so it can't be merged into directly — check it out "
             "(in the main checkout, if that is free) first.";
    default:
      return "Merging it straight away hit a conflict (or the target checkout has uncommitted "
             "changes).";
  }
}

std::string instruction(std::string_view branch, std::string_view target, bool squash) {
  std::string b = ShellQuote(branch);
  if (!squash) {
    return "`git merge --no-edit -- " + b + "` in the checkout of '" + std::string(target) +
           "' (`git worktree list` shows where it is)";
  }
  std::string c = "git -C \"$(" + CheckoutOf(target, "") + ")\"";
  return "`" + c + " merge --squash -- " + b + "`, then commit it there: `" + c + " commit -m " +
         ShellQuote("Squash-merge " + std::string(branch)) + "`";
}

}  // namespace

std::string MergePrompt(std::string_view branch, std::string_view target, bool squash,
                        Outcome outcome) {
  std::string t(target);
  std::string s = "The user asked to " + std::string(squash ? "squash-merge" : "merge") +
                  " this branch ('" + std::string(branch) + "') into '" + t + "'. " +
                  reason(target, outcome) + "\n";
  s += "1. Commit all the intended work on this branch with clear commit messages (leave out "
       "build artifacts and scratch files).\n";
  s += "2. Then run " + instruction(branch, target, squash) + ".\n";
  s += "3. If it conflicts, resolve every conflicted file keeping both sides' intent, stage the "
       "resolutions and complete the merge commit.\n";
  s += "4. Reply with one line saying what landed in '" + t + "'.\n";
  s += "If git has no identity configured here, commit with `git " +
       std::string(kFallbackIdentity) + "` rather than stopping to ask.";
  return s;
}

std::string PullRequestPrompt(std::string_view branch, std::string_view base) {
  std::string b(branch);
  return "Open a pull request for this branch ('" + b + "') into '" + std::string(base) + "':\n" +
         "1. Review the changes and commit anything outstanding with clear messages.\n" +
         "2. Push the branch: `git push -u -- origin " + ShellQuote("refs/heads/" + b) + "`.\n" +
         "3. Create the PR with `gh pr create --base " + ShellQuote(base) +
         "` — a concise title, and a body that explains what changed and why, and how it was "
         "tested.\n" +
         "4. Reply with the PR's URL.";
}

}  // namespace halvorn::worktrees
