#include "sshserver/verbs/verbs.h"

#include <vector>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace halvorn::sshserver {
namespace {

// Split at blanks only: runs count as one and tabs belong to a field.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    size_t start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    size_t end = s.find(' ');
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string_view> after(std::string_view cmd, std::string_view prefix) {
  if (!cmd.starts_with(prefix)) return std::nullopt;
  return cmd.substr(prefix.size());
}

std::optional<std::string> spec(std::string_view cmd, std::string_view prefix) {
  auto rest = after(cmd, prefix);
  if (!rest) return std::nullopt;
  std::string_view s = base::Trim(*rest, " \t");
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::optional<std::string> ParseUUID(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isHex(s[i])) return std::nullopt;
  }
  return base::ToUpperASCII(s);
}

std::optional<MachineLink> ParseMachineLink(std::string_view cmd) {
  auto rest = after(cmd, kMachineLinkPrefix);
  if (!rest) return std::nullopt;
  auto f = fields(*rest);
  if (f.size() != 2) return std::nullopt;
  auto id = ParseUUID(f[0]);
  if (!id) return std::nullopt;
  auto name = base::Base64Decode(f[1]);
  // The decoder skips line breaks; a field with one is no canonical Base64.
  if (!name || f[1].find_first_of("\r\n") != std::string_view::npos || !base::ValidUTF8(*name)) {
    return std::nullopt;
  }
  return MachineLink{std::move(*id), std::move(*name)};
}

std::optional<std::string> ParseMachineDetach(std::string_view cmd) {
  auto rest = after(cmd, kMachineDetachPrefix);
  if (!rest) return std::nullopt;
  return ParseUUID(base::TrimUnicodeSpace(*rest));
}

std::optional<Forward> ParseForward(std::string_view cmd) {
  auto rest = after(cmd, kForwardPrefix);
  if (!rest) return std::nullopt;
  auto f = fields(*rest);
  if (f.size() != 2) return std::nullopt;
  auto port = base::ParseInt(f[1]);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return Forward{std::string(f[0]), static_cast<int>(*port)};
}

std::optional<std::string> ParseForwardUDP(std::string_view cmd) {
  return spec(cmd, kForwardUDPPrefix);
}

std::optional<std::string> ParseBrowserMCP(std::string_view cmd) {
  return spec(cmd, kBrowserMCPPrefix);
}

std::string MachineLinkVerb(std::string_view hostID, std::string_view machineName) {
  std::string cmd(kMachineLinkPrefix);
  cmd += hostID;
  cmd += ' ';
  cmd += base::Base64Encode(machineName);
  return cmd;
}

std::string MachineDetachVerb(std::string_view hostID) {
  return std::string(kMachineDetachPrefix) + std::string(hostID);
}

}  // namespace halvorn::sshserver
