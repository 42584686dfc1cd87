#include <unistd.h>

#include <cerrno>

#include "delegation/shim_platform.h"

namespace halvorn::delegation {

void rawStdio() {}

base::Result<size_t> readStdin(std::span<char> buf) {
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Fail(base::ErrnoError("read stdin", errno));
  }
}

bool writeStdout(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace halvorn::delegation
