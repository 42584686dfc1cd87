// The exec verbs of the "tandrel-fatclient/1" protocol: their parsers, which the server tries
// in a fixed order, and the builders of the machine-link commands peers send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorn::sshserver {

inline constexpr std::string_view kProtocolWord = "tandrel-fatclient/1";
inline constexpr std::string_view kControlVerb = "tandrel-fatclient/1 control";
inline constexpr std::string_view kDelegationVerb = "tandrel-fatclient/1 delegation-mcp";
inline constexpr std::string_view kMachineLinkPrefix = "tandrel-fatclient/1 machine-link ";
inline constexpr std::string_view kMachineDetachPrefix = "tandrel-fatclient/1 machine-detach ";
inline constexpr std::string_view kForwardPrefix = "tandrel-fatclient/1 forward ";
inline constexpr std::string_view kForwardUDPPrefix = "tandrel-fatclient/1 forward-udp ";
inline constexpr std::string_view kBrowserMCPPrefix = "tandrel-fatclient/1 browser-mcp ";

struct MachineLink {
  std::string id;  // upper case
  std::string name;
};

struct Forward {
  std::string host;
  int port = 0;
};

// 36 characters, dashes at 8, 13, 18 and 23, hexadecimal digits elsewhere; the upper-case form.
std::optional<std::string> ParseUUID(std::string_view s);
// "machine-link <uuid> <padded Base64 of a UTF-8 name>".
std::optional<MachineLink> ParseMachineLink(std::string_view cmd);
// "machine-detach <uuid>", the id trimmed of white space.
std::optional<std::string> ParseMachineDetach(std::string_view cmd);
// "forward <host> <port>", the port 1..65535 with an optional sign.
std::optional<Forward> ParseForward(std::string_view cmd);
// "forward-udp <spec>" and "browser-mcp <spec>": the non-empty spec, blanks and tabs trimmed.
std::optional<std::string> ParseForwardUDP(std::string_view cmd);
std::optional<std::string> ParseBrowserMCP(std::string_view cmd);

std::string MachineLinkVerb(std::string_view hostID, std::string_view machineName);
std::string MachineDetachVerb(std::string_view hostID);

}  // namespace halvorn::sshserver
