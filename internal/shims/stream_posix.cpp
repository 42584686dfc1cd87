#include <unistd.h>

#include <cerrno>

#include "shims/stream.h"

namespace halvorn::shims {

base::Result<size_t> FdInput::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Fail(base::ErrnoError("read", errno));
  }
}

base::Status FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(base::ErrnoError("write", n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace halvorn::shims
