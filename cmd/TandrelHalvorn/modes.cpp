#include "modes.h"

#include "base/strings.h"

namespace halvorn::tray {

Mode ChooseMode(const std::vector<std::string>& args) {
  constexpr std::string_view scheme = "tandrel-agent-host:";
  if (!args.empty() && args[0].size() >= scheme.size() &&
      base::EqualFoldASCII(std::string_view(args[0]).substr(0, scheme.size()), scheme)) {
    return {ModeKind::Link, args[0], ""};
  }
  if (args.size() >= 3 && args[0] == "--preview") return {ModeKind::Preview, args[1], args[2]};
  if (args.size() >= 3 && args[0] == "--shot") return {ModeKind::Shot, args[1], args[2]};
  return {};
}

}  // namespace halvorn::tray
