#include "hostexec/hostexec.h"
#include "hostexec/rules.h"
#include "paths/paths.h"
#include "vpath/vpath.h"

namespace halvorn::hostexec {
namespace {

EnvFacts envFacts() {
  return EnvFacts{kWindows,      paths::BinDir(),    vpath::Default().MSYSHome(),
                  BashEnvFile(), StableExecutable(), paths::ControlSocket()};
}

}  // namespace

EnvList CommandEnv() { return buildCommandEnv(ProcessEnv(), FindShell(), envFacts()); }

EnvList AgentEnv() { return buildAgentEnv(ProcessEnv(), FindShell(), envFacts()); }

std::string StableExecutable() { return paths::in({"bin", paths::ExeName("tandrel-halvorn")}); }

std::string BashEnvFile() { return paths::in({"bin", "bash-env.sh"}); }

}  // namespace halvorn::hostexec
