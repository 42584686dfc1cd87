#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/quote.h"
#include "paths/paths.h"
#include "paths/platform.h"

namespace halvorn::paths {

const std::string_view kExeSuffix = "";
const Style kStyle = Style::kPosix;

std::string systemHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  return found && found->pw_dir ? found->pw_dir : "";
}

namespace {

std::string resolved(const std::string& path) {
  char out[PATH_MAX];
  return realpath(path.c_str(), out) ? std::string(out) : path;
}

}  // namespace

std::string Executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return resolved(std::string(buf, static_cast<size_t>(n)));
  return resolved(program_invocation_name ? program_invocation_name : "");
}

base::Status MakeDirs(const std::string& path) {
  if (path.empty()) return base::Failf("create folder: empty path");
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return base::Fail(base::ErrnoError("create folder " + prefix, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// The data folder may not exist yet; when it does it must be a real folder of ours.
base::Status checkDataDir(const std::string& dir) {
  if (dir.empty() || dir.front() != '/') {
    return base::Failf("data folder {} is not an absolute path", base::Quote(dir));
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    return errno == ENOENT ? base::Status{}
                           : base::Fail(base::ErrnoError("data folder " + dir, errno));
  }
  if (S_ISLNK(st.st_mode)) return base::Failf("data folder {} is a symbolic link", dir);
  if (!S_ISDIR(st.st_mode)) return base::Failf("data folder {} is not a folder", dir);
  if (st.st_uid != geteuid()) return base::Failf("data folder {} belongs to another user", dir);
  return {};
}

base::Status Protect(const std::string& path) {
  // O_PATH without following links pins the object, so the checks and the chmod see the same one.
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::ErrnoError("protect " + path, errno));
  struct stat st {};
  base::Status result;
  if (fstat(fd, &st) != 0) {
    result = base::Fail(base::ErrnoError("protect " + path, errno));
  } else if (S_ISLNK(st.st_mode)) {
    result = base::Failf("protect {}: is a symbolic link", path);
  } else if (st.st_uid != geteuid()) {
    result = base::Failf("protect {}: belongs to another user", path);
  } else {
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
    std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
    // Without /proc the path itself is the only handle left.
    if (chmod(viaFd.c_str(), mode) != 0 &&
        (errno != ENOENT || fchmodat(AT_FDCWD, path.c_str(), mode, 0) != 0)) {
      result = base::Fail(base::ErrnoError("protect " + path, errno));
    }
  }
  close(fd);
  return result;
}

base::Status ProtectFile(const std::string& path) { return Protect(path); }

}  // namespace halvorn::paths
