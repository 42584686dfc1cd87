#include "platform.h"

namespace halvorn::tray {

const std::string_view kBridgePoster = "window.webkit.messageHandlers.tandrel";
// A reply travels back with its message, where a script would be compiled and run for each.
const std::string_view kBridgeReplier = "window.webkit.messageHandlers.tandrelReply";

std::vector<std::string> gitInstallArgv() { return {"sudo", "apt-get", "install", "git"}; }

}  // namespace halvorn::tray
