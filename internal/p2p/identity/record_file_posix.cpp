#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/socket.h"
#include "p2p/identity/record_file.h"

namespace halvorn::p2p::identity {

base::Result<std::optional<std::string>> readRecordFile(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(base::ErrnoError("open " + path, errno));
  }
  std::string bytes;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("read " + path, errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

void removeRecordFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace halvorn::p2p::identity
