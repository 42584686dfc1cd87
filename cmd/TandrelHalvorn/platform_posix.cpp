#include "platform.h"

namespace halvorn::tray {

const std::string_view kBridgePoster = "window.webkit.messageHandlers.tandrel";

std::vector<std::string> gitInstallArgv() { return {"sudo", "apt-get", "install", "git"}; }

}  // namespace halvorn::tray
