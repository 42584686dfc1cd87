#include <algorithm>

#include "p2p/controlplane/controlplane.h"

namespace halvorn::p2p::controlplane {

std::string DeviceInfo::DisplayName() const {
  if (Name && !Name->empty()) return *Name;
  return ID.substr(0, 8);
}

bool DeviceInfo::IsAgentHost() const { return Capability == "agent-host"; }

std::string DeviceSSHKey::AuthorizedKeysComment() const {
  if (Capability == "agent-host") return "tandrel-account:machine:" + ID;
  return "tandrel-account:" + ID;
}

ConnectionReport Connected(std::string pathKind, std::int64_t ms) {
  return ConnectionReport{"connected", std::move(pathKind),
                          std::clamp<std::int64_t>(ms, 0, kMaxReportedMs), ""};
}

ConnectionReport Failed(std::string stage) {
  return ConnectionReport{"failed", "", std::nullopt, std::move(stage)};
}

}  // namespace halvorn::p2p::controlplane
