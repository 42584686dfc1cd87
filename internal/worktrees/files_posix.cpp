#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "worktrees/files.h"

namespace halvorn::worktrees {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kPrivateFile = 0600;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void writeWith(const std::string& path, std::string_view bytes, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, kPrivateFile);
  if (fd < 0) return;
  // A file made before keeps its permission through O_CREAT.
  (void)::fchmod(fd, kPrivateFile);
  writeAll(fd, bytes);
  ::close(fd);
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void makeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    (void)::mkdir(path.substr(0, at).c_str(), kFolderMode);
  }
  (void)::mkdir(path.c_str(), kFolderMode);
}

void appendPrivate(const std::string& path, std::string_view bytes) {
  writeWith(path, bytes, O_APPEND);
}

void writePrivate(const std::string& path, std::string_view bytes) {
  writeWith(path, bytes, O_TRUNC);
}

}  // namespace halvorn::worktrees
