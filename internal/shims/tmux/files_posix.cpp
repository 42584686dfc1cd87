#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/env.h"
#include "shims/tmux/files.h"

namespace halvorn::shims {
namespace {

class FdLock : public FileLock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}
  ~FdLock() override { close(fd_); }  // closing the last descriptor releases the lock

 private:
  int fd_;
};

base::Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(base::ErrnoError("write", n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

base::Status replaceFile(const std::string& path, std::string_view bytes) {
  std::string tmp = path + "." + std::to_string(base::OwnPID()) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + tmp, errno));
  base::Status st = fchmod(fd, 0600) == 0 ? writeAll(fd, bytes)
                                          : base::Fail(base::ErrnoError("chmod " + tmp, errno));
  if (close(fd) != 0 && st) st = base::Fail(base::ErrnoError("close " + tmp, errno));
  if (st && rename(tmp.c_str(), path.c_str()) != 0) {
    st = base::Fail(base::ErrnoError("rename " + tmp, errno));
  }
  if (!st) unlink(tmp.c_str());
  return st;
}

bool createExclusive(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

base::Result<std::unique_ptr<FileLock>> lockFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    close(fd);
    return base::Fail(base::ErrnoError("lock " + path, e));
  }
  return std::unique_ptr<FileLock>(std::make_unique<FdLock>(fd));
}

}  // namespace halvorn::shims
