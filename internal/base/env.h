// The process environment in UTF-8 on every platform (Windows keeps it in UTF-16), and the
// process's own id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::base {

// The variable's value, or none when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The value, "" when unset.
std::string Getenv(std::string_view name);
// Sets or removes a variable for this process and the programs it starts. Not safe while other
// threads read the environment: call before they start.
void Setenv(std::string_view name, std::string_view value);
void Unsetenv(std::string_view name);
// Every "NAME=value" entry, in the system's order.
std::vector<std::string> Environ();

int64_t OwnPID();

}  // namespace halvorn::base
