#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/socket.h"
#include "paths/paths.h"

namespace halvorn::paths {
namespace {

base::Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("write " + path, errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

base::Status WriteSecretFile(const std::string& path, std::string_view bytes,
                             const ProtectFailed& protectFailed) {
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  base::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("create " + tmp, errno));
  // What goes inside must never be readable by others, whatever the umask.
  struct stat st {};
  if (::fchmod(fd.Get(), 0600) != 0 || ::fstat(fd.Get(), &st) != 0) {
    auto err = base::ErrnoError("protect " + tmp, errno);
    ::unlink(tmp.c_str());
    return base::Fail(err);
  }
  if ((st.st_mode & 0777) != 0600 || st.st_uid != ::geteuid()) {
    ::unlink(tmp.c_str());
    return base::Failf("protect {}: mode {:o} after chmod", tmp, st.st_mode & 0777);
  }
  auto written = writeAll(fd.Get(), bytes, tmp);
  if (written && ::fsync(fd.Get()) != 0)
    written = base::Fail(base::ErrnoError("sync " + tmp, errno));
  fd.Reset();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (auto protect = ProtectFile(tmp); !protect && protectFailed) protectFailed(protect.error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = base::ErrnoError("rename " + tmp, errno);
    ::unlink(tmp.c_str());
    return base::Fail(err);
  }
  std::string folder = Dir(path);
  base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid() && ::fsync(dir.Get()) != 0) {
    return base::Fail(base::ErrnoError("sync " + folder, errno));
  }
  return {};
}

}  // namespace halvorn::paths
