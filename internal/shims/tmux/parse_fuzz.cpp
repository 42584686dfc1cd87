// Command lines of NUL-separated words through the splitter, the command lookup and getopt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shims/fuzzwords.h"
#include "shims/tmux/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn::shims;
  std::vector<std::string> words = fuzzWords(data, size);
  for (const auto& cmd : splitCommands(words)) {
    if (cmd.empty()) continue;
    auto name = findCommand(cmd[0]);
    if (!name) continue;
    if (const CommandSpec* spec = registryFind(*name)) {
      (void)getopt(*spec, std::span<const std::string>(cmd).subspan(1));
    }
  }
  return 0;
}
