// What the probe drivers print: result lines on standard output, whole and flushed even when
// several threads report at once; failures as "error: <text>" on standard error.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace halvorn::drivers {

inline std::mutex& outputMutex() {
  static std::mutex mu;
  return mu;
}

// One result line.
inline void say(std::string_view line) {
  std::lock_guard lock(outputMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reports a failure; the driver's exit status.
inline int fail(std::string_view text) {
  std::lock_guard lock(outputMutex());
  std::fprintf(stderr, "error: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

// Prints the usage text; the exit status for words the driver does not take.
inline int usage(const char* text) {
  std::fputs(text, stderr);
  return 2;
}

}  // namespace halvorn::drivers
