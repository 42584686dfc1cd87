#include "agents/agents.h"

#include "agents/registry.h"

namespace halvorn::agents {

std::map<std::string, Phase> Scan() { return defaultRegistry().Scan(); }
std::map<std::string, Phase> Phases() { return defaultRegistry().Phases(); }
bool IsKnownMissing(std::string_view id) { return defaultRegistry().IsKnownMissing(id); }
std::string Log(std::string_view id) { return defaultRegistry().Log(id); }
base::Json InstallState() { return defaultRegistry().InstallState(); }
base::Status Install(const std::vector<std::string>& ids) { return defaultRegistry().Install(ids); }
bool Working() { return defaultRegistry().Working(); }

}  // namespace halvorn::agents
