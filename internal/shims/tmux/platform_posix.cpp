#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "shims/tmux/platform.h"

extern char** environ;

namespace halvorn::shims {

base::Result<std::string> readBounded(const std::string& path, size_t limit, bool* tooLarge) {
  *tooLarge = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  std::string out;
  // One allocation of the bound, touched only as far as the data goes: growing by doubling
  // would hold every smaller copy at once on the way to the limit.
  out.reserve(limit);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return base::Fail(base::ErrnoError("read " + path, e));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      *tooLarge = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (*tooLarge) out.clear();
  return out;
}

namespace {
// Read before main: once the program opens its first file or socket, a closed descriptor 0 is
// reused and would pass for standard input.
const bool stdinAtStart = fcntl(0, F_GETFD) != -1 || errno != EBADF;
}  // namespace

bool stdinPresent() { return stdinAtStart; }

std::vector<std::string> shellCandidates(const std::string& pathVar) {
  std::vector<std::string> out;
  for (const std::string& dir : base::Split(pathVar, ":")) {
    if (dir.starts_with('/')) out.push_back(dir + (dir.ends_with('/') ? "" : "/") + "bash");
  }
  out.push_back("/bin/bash");
  out.push_back("/usr/bin/bash");
  return out;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool isAbsolutePath(const std::string& path) { return path.starts_with('/'); }

std::vector<std::string> environmentItems() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace halvorn::shims
