// The program's roles: chosen by the executable's name first, then by the first argument.
//
// Each role is one table entry in roles.cpp. A role whose code is not there yet points at
// `unbuilt` (usage text, exit code 2); wiring it means writing its function in its own file
// and naming that function in its entry.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace halvorn {

using Args = std::span<const std::string>;

struct Role {
  std::string_view name;  // executable name (lower case) or exact first argument
  // By name: gets the arguments after the executable path. By argument: gets the rest after
  // the first argument. Returns the exit code.
  int (*run)(Args args);
};

// Roles by executable name, compared with the name in lower case.
std::span<const Role> NameRoles();
// Roles by first argument, compared exactly.
std::span<const Role> ArgumentRoles();

// The usage text on standard error, exit code 2: the answer to anything unknown.
int unbuilt(Args args);

// The attach argument rules; `runAttach` gets the window index and the passive flag.
int attachWith(Args rest, int (*runAttach)(int window, bool passive));

}  // namespace halvorn
