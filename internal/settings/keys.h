// Every key the system keeps in settings.json, with its default where the store has one. Each
// key's owner decides its type; see the comments for what each one holds.
#pragma once

#include <string>
#include <string_view>

namespace halvorn::settings {

// Integer, or a string holding a decimal integer; written by hand only.
inline constexpr std::string_view kSSHPort = "sshPort";
inline constexpr int kDefaultSSHPort = 2223;
// String of at most 60 characters, white space trimmed; absent means the machine's default name.
inline constexpr std::string_view kMachineName = "machineName";
// Address of the update feed; an empty string turns update checks off; absent means built in.
inline constexpr std::string_view kUpdateFeed = "updateFeed";
// {"device": {"id", "name", "user"}}: the machine this host is linked to; absent: not linked.
inline constexpr std::string_view kAttachTarget = "attach.target";
// The device, user name and client key line last published; absent: nothing published.
inline constexpr std::string_view kP2PPublished = "p2p.published";
// List of host names, besides the built-in control plane and this machine, that an enrolment
// link may name as its control-plane base; absent: none.
inline constexpr std::string_view kP2PControlPlaneHosts = "p2p.controlPlaneHosts";
// Boolean, default false: log every one-shot command with its output.
inline constexpr std::string_view kDebugExec = "debugExec";
// Path of Git Bash's bash program; absent: discovered.
inline constexpr std::string_view kGitBashPath = "CLAUDE_CODE_GIT_BASH_PATH";
// "approvals." and an agent's tool name: "ask", "auto" or "full"; anything else reads as "ask".
inline constexpr std::string_view kApprovalsPrefix = "approvals.";
inline constexpr std::string_view kDefaultApprovals = "ask";

inline std::string ApprovalsKey(std::string_view tool) {
  return std::string(kApprovalsPrefix) + std::string(tool);
}

}  // namespace halvorn::settings
