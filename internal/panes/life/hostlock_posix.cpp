#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "panes/life/hostlife.h"

namespace halvorn::panes {

base::Result<std::function<void()>> lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::ErrnoError("open " + path, errno));
  // An open-file-description lock: owned by this descriptor alone, dropped when it closes or
  // the process ends, and untouched by other descriptors of the same file closing.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(base::ErrnoError("lock " + path, err));
  }
  return std::function<void()>([fd] {
    struct flock un {};
    un.l_type = F_UNLCK;
    un.l_whence = SEEK_SET;
    un.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &un);
    ::close(fd);
  });
}

void holdOwnExecutable(const std::string& exe) {
  // Deliberately kept open for the whole life of the process.
  int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::flock(fd, LOCK_SH | LOCK_NB);
}

}  // namespace halvorn::panes
