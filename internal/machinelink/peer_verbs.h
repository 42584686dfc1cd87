// The client's copy of the SSH server's verb forms for the machine link: the exec commands it
// sends and the device-id check. The server package carries the same three functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/strings.h"

namespace halvorn::machinelink {

// "tandrel-fatclient/1 machine-link ", the host id, a blank and the padded standard Base64 of
// the machine name.
inline std::string MachineLinkVerb(std::string_view hostID, std::string_view machineName) {
  return "tandrel-fatclient/1 machine-link " + std::string(hostID) + " " +
         base::Base64Encode(machineName);
}

// "tandrel-fatclient/1 machine-detach " and the host id.
inline std::string MachineDetachVerb(std::string_view hostID) {
  return "tandrel-fatclient/1 machine-detach " + std::string(hostID);
}

// Exactly 36 characters, dashes at 8, 13, 18 and 23 and hexadecimal digits elsewhere; the
// upper-case form.
inline std::optional<std::string> ParseUUID(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return std::nullopt;
  }
  return base::ToUpperASCII(s);
}

}  // namespace halvorn::machinelink
