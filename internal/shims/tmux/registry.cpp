#include <algorithm>

#include "shims/tmux/commands.h"

namespace halvorn::shims {
namespace {

// The emulated commands, sorted by name (a test checks the order).
constexpr CommandSpec kRegistry[] = {
    {"attach-session", "c:dEf:rt:x", 0, 0, cmdAttach},
    {"capture-pane", "ab:CeE:JNpPqS:Tt:", 0, 0, cmdCapture},
    {"delete-buffer", "b:", 0, 0, cmdDeleteBuffer},
    {"display-message", "aCc:d:lINpt:F:v", 0, 1, cmdDisplay},
    {"has-session", "t:", 0, 0, cmdHasSession},
    {"kill-session", "aCt:", 0, 0, cmdKillSession},
    {"kill-window", "at:", 0, 0, cmdKillWindow},
    {"list-clients", "F:f:t:", 0, 0, cmdListClients},
    {"list-panes", "aF:f:st:", 0, 0, cmdListPanes},
    {"list-sessions", "F:f:", 0, 0, cmdListSessions},
    {"list-windows", "F:f:at:", 0, 0, cmdListWindows},
    {"load-buffer", "b:t:w", 1, 1, cmdLoadBuffer},
    {"new-session", "Ac:dDe:EF:f:n:Ps:t:x:Xy:", 0, kAnyArguments, cmdNewSession},
    {"new-window", "abc:de:F:kn:PSt:", 0, kAnyArguments, cmdNewWindow},
    {"paste-buffer", "db:prS:s:t:", 0, 0, cmdPasteBuffer},
    {"refresh-client", "A:B:cC:Df:r:F:l:LRSt:U", 0, 1, cmdRefreshClient},
    {"resize-window", "aADLRt:Ux:y:", 0, 1, cmdResizeWindow},
    {"select-window", "lnpTt:", 0, 0, cmdSelectWindow},
    {"send-keys", "c:FHKlMN:Rt:X", 0, kAnyArguments, cmdSendKeys},
    {"set-buffer", "ab:t:n:w", 0, 1, cmdSetBuffer},
    {"set-option", "aFgopqst:uUw", 1, 2, cmdSetOption},
    {"set-window-option", "aFgoqt:u", 1, 2, cmdSetOption},
    {"show-options", "AgHpqst:vw", 0, 1, cmdShowOptions},
    {"show-window-options", "gvt:", 0, 1, cmdShowOptions},
    {"start-server", "", 0, 0, cmdStartServer},
};

}  // namespace

std::span<const CommandSpec> registry() { return kRegistry; }

const CommandSpec* registryFind(std::string_view name) {
  auto it = std::lower_bound(std::begin(kRegistry), std::end(kRegistry), name,
                             [](const CommandSpec& s, std::string_view n) { return s.name < n; });
  return it != std::end(kRegistry) && it->name == name ? &*it : nullptr;
}

}  // namespace halvorn::shims
