// transcripts-drive's locate and encode commands.
#pragma once

#include <string>
#include <vector>

namespace halvorn::drivers {

// locate TOOL CWD PINNED ID FLOOR: prints the path and "true" or "false" for gone, each
// followed by "\n"; FLOOR is in Unix seconds, 0 for none.
int locateCommand(const std::vector<std::string>& args);
// encode claude|grok|kimislug|kimikey|omp TEXT: prints the encoding and "\n".
int encodeCommand(const std::vector<std::string>& args);

}  // namespace halvorn::drivers
