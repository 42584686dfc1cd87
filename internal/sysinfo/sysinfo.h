// Facts about this machine for the state documents: its default name, when it booted, its
// memory and processors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::sysinfo {

// The operating system's host name; "" when it reports none.
std::string HostName();
// "<host name before its first dot, lower-cased>-native"; "windows-native" without a name.
std::string DefaultMachineName();
// The rule DefaultMachineName applies to a host name.
std::string MachineNameFor(std::string_view hostName);

// The boot time in Unix seconds with a fraction, computed once per process.
double BootedAt();
// Whole seconds since the system started, suspended time included.
int64_t UptimeSeconds();
// Total physical memory in bytes; 0 when unknown.
uint64_t memoryBytes();
// Logical processors this process may run on, counted when it started.
int CPUCount();

}  // namespace halvorn::sysinfo
