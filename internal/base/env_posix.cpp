#include <unistd.h>

#include <cstdlib>

#include "base/env.h"

extern char** environ;

namespace halvorn::base {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

void Setenv(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void Unsetenv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

int64_t OwnPID() { return ::getpid(); }

}  // namespace halvorn::base
