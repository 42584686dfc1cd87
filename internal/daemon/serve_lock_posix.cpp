#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/socket.h"
#include "daemon/serve_lock.h"

namespace halvorn::daemon {

struct ServeLock::Held {
  base::Fd fd;
};

base::Result<std::optional<ServeLock>> ServeLock::Take(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("open " + path, errno));
  // An open-file-description lock: closing another descriptor of the file does not drop it.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd.Get(), F_OFD_SETLK, &lk) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::optional<ServeLock>();
    return base::Fail(base::ErrnoError("lock " + path, errno));
  }
  return std::optional<ServeLock>(ServeLock(std::make_shared<Held>(Held{std::move(fd)})));
}

}  // namespace halvorn::daemon
