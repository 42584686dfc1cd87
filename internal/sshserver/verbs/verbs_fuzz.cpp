// Every verb parser on arbitrary commands: no crash, and what parses rebuilds to a command
// that parses to the same result.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sshserver/verbs/verbs.h"

using namespace halvorn::sshserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view cmd(reinterpret_cast<const char*>(data), size);
  if (auto link = ParseMachineLink(cmd)) {
    auto again = ParseMachineLink(MachineLinkVerb(link->id, link->name));
    if (!again || again->id != link->id || again->name != link->name) std::abort();
  }
  if (auto id = ParseMachineDetach(cmd)) {
    if (ParseMachineDetach(MachineDetachVerb(*id)) != id) std::abort();
  }
  if (auto fwd = ParseForward(cmd); fwd && (fwd->port < 1 || fwd->port > 65535)) std::abort();
  (void)ParseForwardUDP(cmd);
  (void)ParseBrowserMCP(cmd);
  if (auto u = ParseUUID(cmd); u && ParseUUID(*u) != u) std::abort();
  return 0;
}
