#include "agents/catalogue.h"
#include "agents/runner.h"
#include "hostexec/hostexec.h"

namespace halvorn::agents {

std::vector<std::string> ExtraDirs() { return extraDirsFor(dirFacts()); }

std::string searchPath() {
  return searchPathFor(hostexec::EnvGet(hostexec::AgentEnv(), "PATH"), ExtraDirs(),
                       dirFacts().Windows);
}

hostexec::EnvList searchEnv() { return {"PATH=" + searchPath()}; }

hostexec::EnvList installerEnv() {
  hostexec::EnvList env = hostexec::EnvSet(hostexec::AgentEnv(), "PATH", searchPath());
  for (const char* name : {"NO_COLOR", "CI"}) env = hostexec::EnvSet(env, name, "1");
  env = hostexec::EnvSet(env, "TERM", "dumb");
  return hostexec::EnvSet(env, "CODEX_NON_INTERACTIVE", "1");
}

std::string Find(std::string_view id) {
  auto found = hostexec::LookPath(id, searchEnv());
  return found ? *found : "";
}

std::optional<std::vector<std::string>> Command(std::string_view id) {
  std::string path = Find(id);
  if (path.empty()) return std::nullopt;
  return commandFor(path, launchFacts());
}

}  // namespace halvorn::agents
