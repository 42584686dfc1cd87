// The coding agents the engine knows, and which of them a command line runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace halvorn::sessions {

// The agent ids, in table order.
inline constexpr std::array<std::string_view, 5> kTools{"claude", "codex", "grok", "kimi", "omp"};
bool KnownTool(std::string_view tool);

// The agent id a command line runs, or "".
std::string AgentTool(std::string_view commandLine);

}  // namespace halvorn::sessions
