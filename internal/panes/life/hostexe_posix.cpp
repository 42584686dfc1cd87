#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "panes/life/hostlife.h"
#include "paths/paths.h"

namespace halvorn::panes {

namespace {

// Copies `from` to `to` through "<to>.tmp" (0755, synced) and a rename.
bool writeCopy(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string tmp = to + ".tmp";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Another starter's cleaner leaves a copy in the making alone.
  ::flock(out, LOCK_SH);
  bool ok = true;
  char buf[1 << 16];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else
        done += w;
    }
  }
  ::close(in);
  ok = ok && ::fchmod(out, 0755) == 0 && ::fsync(out) == 0;
  ok = ok && ::rename(tmp.c_str(), to.c_str()) == 0;
  ::close(out);
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Removes copies other than `keep` that no process holds a lock on.
void removeUnusedCopies(const std::string& binDir, const std::string& keep) {
  DIR* d = ::opendir(binDir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kCopyPrefix) || !name.ends_with(paths::kExeSuffix)) continue;
    std::string path = binDir + "/" + std::string(name);
    if (path == keep) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

std::string hostExecutable(const std::string& exe, const std::string& binDir) {
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return exe;
  int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  std::string copy = binDir + "/" + copyName(st.st_size, mtime);
  struct stat have {};
  // A copy of the wrong size is one a crash cut short: write it again.
  bool present = ::stat(copy.c_str(), &have) == 0 && have.st_size == st.st_size;
  if (!present && !writeCopy(exe, copy)) return exe;
  removeUnusedCopies(binDir, copy);
  return copy;
}

}  // namespace halvorn::panes
