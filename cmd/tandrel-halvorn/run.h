// The entry of the console program: picks a role and returns the process's exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "roles.h"

namespace halvorn {

// The whole command line, the executable path first.
int run(const std::vector<std::string>& commandLine);

// The role `run` picks and the arguments it passes; no role means the usage answer.
struct Selection {
  const Role* role = nullptr;
  Args args;
};
Selection Select(const std::vector<std::string>& commandLine);

// The executable's name in lower case: the last element of `path` (after "/" or "\") with its
// extension (from its last ".") cut off.
std::string ExecutableRoleName(std::string_view path);

// Writes the usage text to standard error.
void usage();
extern const std::string_view kUsageText;

}  // namespace halvorn
