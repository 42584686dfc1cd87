#include "hostexec/hostexec.h"
#include "hostexec/rules.h"
#include "hostexec/runner.h"
#include "hostexec/shell_platform.h"
#include "paths/paths.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "vpath/vpath.h"

namespace halvorn::hostexec {
namespace {

EnvFacts envFacts() {
  return EnvFacts{kWindows,      paths::BinDir(),    vpath::Default().MSYSHome(),
                  BashEnvFile(), StableExecutable(), paths::ControlSocket()};
}

std::optional<Shell> discover() {
  DiscoveryFacts f;
  std::string configured;
  settings::Get(settings::kGitBashPath, &configured);
  EnvList env = ProcessEnv();
  f.configured = {configured, EnvGet(env, "CLAUDE_CODE_GIT_BASH_PATH")};
  f.path = EnvGet(env, "PATH");
  addPlatformFacts(f, env);
  return discoverShell(f);
}

}  // namespace

std::optional<Shell> FindShell() {
  static ShellCache cache;
  return cache.get(discover);
}

EnvList CommandEnv() { return buildCommandEnv(ProcessEnv(), FindShell(), envFacts()); }

EnvList AgentEnv() { return buildAgentEnv(ProcessEnv(), FindShell(), envFacts()); }

std::string StableExecutable() { return paths::in({"bin", paths::ExeName("tandrel-halvorn")}); }

std::string BashEnvFile() { return paths::in({"bin", "bash-env.sh"}); }

std::vector<std::string> bashArgs(std::string command) {
  return {"--noprofile", "--norc", "-c", std::move(command)};
}

ProcResult RunShell(const std::string& command, const std::string& folder, Duration timeout) {
  auto shell = FindShell();
  if (!shell) return ProcResult{127, "", std::string(kNoGitBash), false};
  std::string dir = folder;
  if (!folder.empty()) {
    if (auto real = vpath::Default().ToReal(folder)) dir = *real;
  }
  return RunProc(shell->Bash, bashArgs(command), CommandEnv(), dir, std::nullopt, timeout);
}

}  // namespace halvorn::hostexec
