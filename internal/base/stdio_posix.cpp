#include <unistd.h>

#include <cerrno>

#include "base/stdio.h"

namespace halvorn::base {
namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteStdout(std::string_view text) { return writeAll(STDOUT_FILENO, text); }
bool WriteStderr(std::string_view text) { return writeAll(STDERR_FILENO, text); }

}  // namespace halvorn::base
