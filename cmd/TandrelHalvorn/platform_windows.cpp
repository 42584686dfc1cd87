#include "platform.h"

namespace halvorn::tray {

const std::string_view kBridgePoster = "window.chrome.webview";
const std::string_view kBridgeReplier = "";

std::vector<std::string> gitInstallArgv() {
  return {"winget.exe", "install", "--id", "Git.Git", "-e", "--scope", "user"};
}

}  // namespace halvorn::tray
