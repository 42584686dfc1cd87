// What differs between the platforms in the tray's own logic.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvorn::tray {

// The script expression naming the object whose postMessage reaches the host.
extern const std::string_view kBridgePoster;
// The object whose postMessage returns a promise of the host's reply, or "" where the browser
// has none (the reply is then a script the host runs).
extern const std::string_view kBridgeReplier;

// The command that installs Git (Git for Windows through winget; Debian's git through apt-get).
std::vector<std::string> gitInstallArgv();

}  // namespace halvorn::tray
