#include <algorithm>

#include "base/strings.h"
#include "base/wholefile.h"
#include "worktrees/files.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

// The worktree paths of the first porcelain block that has `branch` checked out.
std::vector<std::string> checkoutsOf(std::string_view listing, std::string_view branch) {
  std::string want = "branch refs/heads/" + std::string(branch);
  for (const std::string& block : base::Split(listing, "\n\n")) {
    auto lines = base::Split(block, "\n");
    if (std::find(lines.begin(), lines.end(), want) == lines.end()) continue;
    std::vector<std::string> paths;
    for (const std::string& line : lines) {
      if (line.starts_with("worktree ")) paths.push_back(line.substr(9));
    }
    return paths;
  }
  return {};
}

}  // namespace

void Remove(std::string_view root, std::string_view branch) {
  // Only a session's own branch is ever deleted: anything else may hold the user's work.
  if (!IsSafeBranchName(branch) || !branch.starts_with(kSessionPrefix)) return;
  std::string q = BashPath(root), n = Neutraliser(q);
  if (auto listing = RunGit("git -C " + q + " worktree list --porcelain")) {
    for (const std::string& path : checkoutsOf(*listing, branch)) {
      (void)RunGit(n + "git -C " + q + " worktree remove --force " + ShellQuote(path));
    }
  }
  (void)RunGit(n + "git -C " + q + " branch -D " + ShellQuote(branch));
  (void)RunGit(n + "git -C " + q + " worktree prune");
  std::string registry = Real(WorktreesFolder(root)) + "/.registry";
  if (auto text = base::ReadWholeFile(registry))
    writePrivate(registry, RegistryWithout(*text, branch));
}

}  // namespace halvorn::worktrees
