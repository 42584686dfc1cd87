// Test support on Windows, which has no fork: the running test executable started again as a
// named helper. A test file registers its helpers while the program starts; a process started
// for one runs it instead of the tests and exits with its result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvorn::paths::testchild {

using Helper = int (*)(const std::vector<std::string>& args);

// Registers `name`; when this process was started for it, runs it and exits. Returns true, so
// it can initialise a constant at namespace scope.
bool Register(std::string_view name, Helper helper);

// The argument vector that starts this executable as helper `name` with `args`.
std::vector<std::string> Argv(std::string_view name, const std::vector<std::string>& args);

}  // namespace halvorn::paths::testchild
