#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "sessions/files.h"

namespace halvorn::sessions {

bool readTail(const std::string& path, uint64_t max, size_t piece,
              const std::function<void(uint64_t)>& length,
              const std::function<bool(std::string_view)>& sink) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t at = size > max ? size - max : 0;
  length(size - at);
  // Uninitialised: every byte a sink sees was read first.
  auto buf = std::make_unique_for_overwrite<char[]>(piece);
  while (at < size) {
    ssize_t n = ::pread(fd, buf.get(), static_cast<size_t>(std::min<uint64_t>(piece, size - at)),
                        static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !sink({buf.get(), static_cast<size_t>(n)})) break;
    at += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

base::Status writeFile(const std::string& path, std::string_view bytes, unsigned mode, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError("chmod " + path, err));
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(base::ErrnoError("write " + path, err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (sync && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError("sync " + path, err));
  }
  if (::close(fd) != 0) return base::Fail(base::ErrnoError("close " + path, errno));
  return {};
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Fail(base::ErrnoError("rename " + from + " " + to, errno));
  }
  return {};
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return;
  }
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace halvorn::sessions
