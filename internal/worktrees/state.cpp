#include "base/strings.h"
#include "base/wholefile.h"
#include "worktrees/files.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

#ifdef _WIN32
// Git for Windows prints its top folder with "/" separators.
std::string realTop(std::string top) {
  for (char& c : top) {
    if (c == '/') c = '\\';
  }
  return top;
}
#else
std::string realTop(std::string top) { return top; }
#endif

}  // namespace

GitState FolderState(std::string_view folder) {
  std::string q = BashPath(folder), git = "git -C " + q + " ";
  auto top = RunGit(git + "rev-parse --show-toplevel 2>/dev/null");
  GitState st;
  st.Kind = "notRepo";
  if (!top || top->empty()) return st;
  st.Kind = "noCommits";
  if (!RunGit(git + "rev-parse --verify -q HEAD")) return st;
  st.Kind = "repo";
  st.Repo = true;
  if (auto branch = RunGit(git + "rev-parse --abbrev-ref HEAD"); branch && *branch != "HEAD") {
    st.Branch = *branch;
  }
  if (auto list = RunGit(git + "for-each-ref refs/heads --sort=-committerdate "
                               "--format='%(refname:short)'")) {
    for (std::string& b : base::Split(*list, "\n")) {
      if (!b.empty() && !b.starts_with(kSessionPrefix)) st.Branches.push_back(std::move(b));
    }
  }
  if (auto text = base::ReadWholeFile(realTop(*top) + "/.worktreeinclude"))
    st.Includes = IncludeLines(*text);
  return st;
}

}  // namespace halvorn::worktrees
