// Approval levels: "ask", "auto" or "full", one per agent in the settings store, and the flags
// that give them to the agents.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace halvorn::sessions {

std::string approvalsLevel(std::string_view tool);
// {"claude": level, ...} for the five agents, in table order.
base::Json Approvals();
base::Status SetApprovals(std::string_view tool, std::string_view level);
std::vector<std::string> ApprovalFlags(std::string_view tool);
std::vector<std::pair<std::string, std::string>> CodexOverrides();
// The "-c" flags that give Codex the delegation MCP server and its approvals level.
std::vector<std::string> CodexMCPFlags();

}  // namespace halvorn::sessions
