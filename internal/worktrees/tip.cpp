#include "worktrees/files.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {

std::optional<std::string> Tip(std::string_view root, std::string_view branch) {
  if (!IsSafeBranchName(branch)) return std::nullopt;
  auto out = RunGit("git -C " + BashPath(root) + " rev-parse --verify -q " +
                    ShellQuote("refs/heads/" + std::string(branch)));
  if (!out || out->empty()) return std::nullopt;
  return out;
}

bool Dirty(std::string_view worktree) {
  if (!exists(Real(worktree))) return false;
  std::string w = BashPath(worktree);
  auto out = RunGit(Neutraliser(w) + "{ git -C " + w +
                    " status --porcelain --ignore-submodules=dirty 2>/dev/null || echo '!! (git "
                    "status failed)'; " +
                    SubmoduleCheck(w) + " }");
  return !out || !out->empty();
}

}  // namespace halvorn::worktrees
