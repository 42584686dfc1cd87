#include "sysinfo/sysinfo.h"

#include "base/strings.h"

namespace halvorn::sysinfo {
namespace {

// The name used when the system reports none.
constexpr std::string_view kUnnamedHost = "windows";

}  // namespace

std::string MachineNameFor(std::string_view hostName) {
  if (hostName.empty()) hostName = kUnnamedHost;
  if (size_t dot = hostName.find('.'); dot != std::string_view::npos && dot > 0) {
    hostName = hostName.substr(0, dot);
  }
  return base::ToLowerASCII(hostName) + "-native";
}

std::string DefaultMachineName() { return MachineNameFor(HostName()); }

}  // namespace halvorn::sysinfo
