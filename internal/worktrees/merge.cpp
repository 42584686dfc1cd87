#include "base/strings.h"
#include "vpath/vpath.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

std::string mergeCommand(std::string_view branch, bool squash) {
  std::string b = ShellQuote(branch);
  if (!squash) return "git $who -C \"$t\" merge --no-edit -- " + b + " >/dev/null 2>&1";
  return "git $who -C \"$t\" merge --squash -- " + b + " >/dev/null 2>&1 && git $who -C \"$t\" " +
         "commit -q -m " + ShellQuote("Squash-merge " + std::string(branch)) + " >/dev/null 2>&1";
}

}  // namespace

std::string_view OutcomeText(Outcome o) {
  switch (o) {
    case Outcome::Merged:
      return "merged";
    case Outcome::Dirty:
      return "dirty";
    case Outcome::Elsewhere:
      return "elsewhere";
    case Outcome::Conflict:
      break;
  }
  return "conflict";
}

std::string MergeScript(std::string_view root, std::string_view branch, std::string_view target,
                        std::string_view worktree, bool squash) {
  if (!IsSafeBranchName(branch) || !IsSafeBranchName(target)) return "echo conflict";
  std::string w = ShellQuote(worktree);
  std::string s;
  // The target's checkout, else the root.
  s += "t=$(" + CheckoutOf(target, root) + "); [ -n \"$t\" ] || t=" + ShellQuote(root) + "; ";
  s += Neutraliser("\"$t\"");
  s += "who=; git -C \"$t\" config user.email >/dev/null || who='" +
       std::string(kFallbackIdentity) + "'; ";
  s +=
      "if [ \"$(git -C \"$t\" rev-parse --abbrev-ref HEAD 2>/dev/null)\" != " + ShellQuote(target) +
      " ]; then echo elsewhere; ";
  // The worktree is examined in a subshell, so its neutraliser stays out of the merge.
  s += "elif [ -n \"$( ( " + Neutraliser(w) + "{ git -C " + w +
       " status --porcelain --ignore-submodules=dirty 2>/dev/null || echo '!! (git status "
       "failed)'; " +
       SubmoduleCheck(w) + " } ) )\" ]; then echo dirty; ";
  s += "elif " + mergeCommand(branch, squash) + "; then echo merged; ";
  s += "else git -C \"$t\" merge --abort >/dev/null 2>&1; git -C \"$t\" reset -q --merge "
       ">/dev/null 2>&1; echo conflict; fi";
  return s;
}

Outcome TryMerge(std::string_view root, std::string_view branch, std::string_view target,
                 std::string_view worktree, bool squash) {
  const vpath::Mapper& m = vpath::Default();
  auto out = RunGit(
      MergeScript(m.MapValueForBash(root), branch, target, m.MapValueForBash(worktree), squash));
  if (!out) return Outcome::Conflict;
  for (Outcome o : {Outcome::Merged, Outcome::Dirty, Outcome::Elsewhere}) {
    if (out->ends_with(OutcomeText(o))) return o;
  }
  return Outcome::Conflict;
}

bool Landed(std::string_view root, std::string_view branch, std::string_view target, bool squash) {
  if (!IsSafeBranchName(branch) || !IsSafeBranchName(target)) return false;
  std::string q = BashPath(root), b = ShellQuote(branch), t = ShellQuote(target);
  std::string script;
  if (squash) {
    // Identical trees only when git could compare them: a failed diff prints nothing too.
    script = "d=$(git -C " + q + " diff --no-ext-diff --no-textconv --ignore-submodules=dirty " +
             t + " " + b + " -- 2>/dev/null) && [ -z \"$d\" ] && echo merged; true";
  } else {
    script = "git -C " + q + " merge-base --is-ancestor " + b + " " + t +
             " 2>/dev/null && echo merged; true";
  }
  auto out = RunGit(script);
  return out && out->find("merged") != std::string::npos;
}

}  // namespace halvorn::worktrees
