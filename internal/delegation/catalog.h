// The texts the hub serves at initialize and tools/list, from the data files in catalog/.
#pragma once

#include <string_view>

namespace halvorn::delegation {

// The 16 tools, pretty-printed JSON as catalog/tools.json holds it.
extern const std::string_view kCatalogText;
// What the agent is told the tools are for, as catalog/instructions.md holds it.
extern const std::string_view kInstructionsText;

}  // namespace halvorn::delegation
