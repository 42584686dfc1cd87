#include "base/strings.h"
#include "hostexec/hostexec.h"
#include "vpath/vpath.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {

std::string ShellQuote(std::string_view s) { return "'" + base::ReplaceAll(s, "'", "'\\''") + "'"; }

std::string BashPath(std::string_view virt) {
  return ShellQuote(vpath::Default().MapValueForBash(virt));
}

std::string Virt(std::string_view gitOutput) {
  std::string_view trimmed = base::TrimSpace(gitOutput);
  if (trimmed.empty()) return "";
  auto v = vpath::Default().ToVirtual(trimmed);
  return v ? *v : std::string(trimmed);
}

std::string Real(std::string_view virt) {
  auto r = vpath::Default().ToReal(virt);
  return r ? *r : std::string(virt);
}

std::optional<std::string> RunGit(const std::string& script) {
  hostexec::ProcResult r = hostexec::RunShell(script, "", kGitTimeout);
  if (r.ExitCode != 0 || r.TimedOut) return std::nullopt;
  return std::string(base::TrimSpace(r.Stdout));
}

}  // namespace halvorn::worktrees
