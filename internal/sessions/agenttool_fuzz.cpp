// Feeds arbitrary command lines to the agent recognition: the answer is an agent id or nothing.
#include <cstdint>
#include <string_view>

#include "sessions/agenttool.h"
#include "sessions/sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::sessions;
  std::string tool = AgentTool(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tool.empty() && !KnownTool(tool)) __builtin_trap();
  return 0;
}
