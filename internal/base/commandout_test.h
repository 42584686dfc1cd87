// What a shell command prints, for POSIX tests that ask an outside program (ssh-keygen, ...) to
// judge what the code wrote.
#pragma once

#include <cstdio>
#include <string>

namespace halvorn::base {

// The command's standard output without its trailing line ends; "" when it cannot start.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace halvorn::base
