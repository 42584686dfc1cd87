#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "hooks/files.h"

namespace halvorn::hooks {

base::Status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  base::Status result;
  // An older file keeps its permission through O_CREAT, and umask narrows a new one.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    result = base::Fail(base::ErrnoError("chmod " + path, errno));
  }
  while (result && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::Fail(base::ErrnoError("write " + path, errno));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && result) result = base::Fail(base::ErrnoError("close " + path, errno));
  return result;
}

base::Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  std::string tmp = path + ".tmp";
  if (auto st = writeFile(tmp, bytes, mode); !st) return st;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::ErrnoError("rename " + tmp + " " + path, err));
  }
  return {};
}

base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::ErrnoError("remove " + path, errno));
  }
  return {};
}

std::string workingFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

}  // namespace halvorn::hooks
