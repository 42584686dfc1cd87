#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "settings/file.h"
#include "settings/settings.h"

namespace halvorn::settings {

std::optional<Store::Stamp> Store::statFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size)};
}

base::Result<std::string> readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(base::ErrnoError("read " + path, errno));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return base::Fail(base::ErrnoError("read " + path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

base::Status writePrivate(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("write " + path, errno));
  base::Status result;
  if (fchmod(fd, 0600) != 0) result = base::Fail(base::ErrnoError("write " + path, errno));
  while (result && !bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::Fail(base::ErrnoError("write " + path, errno));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (result && fsync(fd) != 0) result = base::Fail(base::ErrnoError("write " + path, errno));
  if (close(fd) != 0 && result) result = base::Fail(base::ErrnoError("write " + path, errno));
  return result;
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return base::Fail(base::ErrnoError("rename " + from, errno));
  }
  return {};
}

}  // namespace halvorn::settings
