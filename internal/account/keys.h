// The key lines the account publishes and installs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/controlplane/controlplane.h"

namespace halvorn::account {

// The comment of this machine's key line as it is published.
inline constexpr std::string_view kKeyComment = "tandrel-agent-host";
// Every authorized_keys entry the account manages has a comment beginning with this.
inline constexpr std::string_view kManagedPrefix = "tandrel-account:";

// A device id that is refused is logged quoted, cut to this many bytes: enough to show a whole
// UUID and what spoils it.
inline constexpr size_t kShownIDBytes = 40;

// The first two blank-separated fields of a public key text and kKeyComment; none when the
// text has fewer than two fields.
std::optional<std::string> ClientKeyLine(std::string_view publicKey);
// Each key's first two fields and its AuthorizedKeysComment, in order; keys with fewer fields,
// and keys whose device id is not a UUID (it would end up inside the comment), are skipped.
std::vector<std::string> ManagedLines(const std::vector<p2p::controlplane::DeviceSSHKey>& keys);

}  // namespace halvorn::account
