#include "account/keys.h"

#include "base/quote.h"
#include "base/strings.h"
#include "logx/logx.h"
#include "sshserver/verbs/verbs.h"

namespace halvorn::account {

std::optional<std::string> ClientKeyLine(std::string_view publicKey) {
  auto f = base::Fields(publicKey);
  if (f.size() < 2) return std::nullopt;
  return fmt::format("{} {} {}", f[0], f[1], kKeyComment);
}

std::vector<std::string> ManagedLines(const std::vector<p2p::controlplane::DeviceSSHKey>& keys) {
  std::vector<std::string> lines;
  for (const auto& k : keys) {
    auto f = base::Fields(k.SSHPublicKey);
    if (f.size() < 2) continue;
    if (!sshserver::ParseUUID(k.ID)) {
      logx::Printf("p2p: skipped an account key: its device id {} is not a device id",
                   base::Quote(k.ID.substr(0, kShownIDBytes)));
      continue;
    }
    lines.push_back(fmt::format("{} {} {}", f[0], f[1], k.AuthorizedKeysComment()));
  }
  return lines;
}

}  // namespace halvorn::account
