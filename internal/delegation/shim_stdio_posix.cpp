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

}  // namespace halvorn::delegation
