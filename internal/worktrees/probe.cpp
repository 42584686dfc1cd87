#include "base/strings.h"
#include "worktrees/files.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

int64_t countOrZero(std::string_view word) {
  auto n = base::ParseInt(word);
  return n ? *n : 0;
}

}  // namespace

std::optional<Probe> ParseProbe(std::string_view output) {
  auto parts = base::Split(base::TrimSpace(output), "|");
  if (parts.size() != 3) return std::nullopt;
  auto words = base::Fields(parts[0]);
  if (words.size() != 3) return std::nullopt;
  return Probe{countOrZero(words[0]), countOrZero(words[1]), countOrZero(words[2]), Virt(parts[1]),
               parts[2]};
}

std::optional<Probe> ProbeBranch(std::string_view worktree, std::string_view parent) {
  if (!exists(Real(worktree))) return std::nullopt;
  // The parent lands in a revision range, so only a name git cannot misread gets there.
  if (!parent.empty() && !IsSafeBranchName(parent)) return std::nullopt;
  std::string s = "cd " + BashPath(worktree) + " || exit 1; " + Neutraliser(".");
  s += "r=$(git worktree list --porcelain | head -1 | cut -c10-); ";
  s += "p=" + ShellQuote(parent) +
       "; [ -n \"$p\" ] || p=$(git -C \"$r\" rev-parse --abbrev-ref HEAD); ";
  s += "a=$(git rev-list --count \"$p..HEAD\" 2>/dev/null || echo 0); ";
  s += "b=$(git rev-list --count \"HEAD..$p\" 2>/dev/null || echo 0); ";
  s += "c=$( { git status --porcelain --ignore-submodules=dirty 2>/dev/null || echo '!! (git "
       "status failed)'; " +
       SubmoduleCheck(".") + " } | wc -l | tr -d ' '); echo \"$a $b $c|$r|$p\"";
  auto out = RunGit(s);
  if (!out) return std::nullopt;
  return ParseProbe(*out);
}

}  // namespace halvorn::worktrees
