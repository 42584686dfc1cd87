#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logx/file.h"
#include "paths/paths.h"

// O_APPEND keeps the entries of different processes whole. A shared flock around each append
// and an exclusive one around rotation make sure no process appends to a file that another has
// just moved aside (or, after a second rotation, unlinked).

namespace halvorn::logx {
namespace {

// A rotated file is found again within a few tries; more means the path keeps changing.
constexpr int kReopenTries = 4;

int openAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

bool sameObject(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void lock(int fd, int how) {
  while (flock(fd, how) != 0 && errno == EINTR) {
  }
}

}  // namespace

File::File(std::string path) : path_(std::move(path)) {}

File::~File() {
  if (fd_ >= 0) close(fd_);
}

void File::openFirst() {
  opened_ = true;
  if (!paths::MakeDirs(paths::Dir(path_))) return;
  int fd = openAppend(path_);
  if (fd < 0) return;
  lock(fd, LOCK_EX);
  struct stat st {};
  bool rotate = fstat(fd, &st) == 0 && st.st_size > kMaxLogSize && sameObject(fd, path_) &&
                rename(path_.c_str(), (path_ + ".1").c_str()) == 0;
  lock(fd, LOCK_UN);
  if (rotate) {
    close(fd);
    fd = openAppend(path_);
    if (fd < 0) return;
  }
  fd_ = fd;
  if (fstat(fd_, &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

bool File::stillNamed() const {
  struct stat st {};
  return stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool File::reopen() {
  close(fd_);
  fd_ = openAppend(path_);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

void File::Append(std::string_view entry) {
  if (!opened_) openFirst();
  if (fd_ < 0) return;
  lock(fd_, LOCK_SH);
  for (int tries = 0; !stillNamed(); ++tries) {
    if (tries == kReopenTries || !reopen()) {
      if (fd_ >= 0) lock(fd_, LOCK_UN);
      return;
    }
    lock(fd_, LOCK_SH);
  }
  // O_APPEND makes each write land whole at the end, whichever process writes.
  while (!entry.empty()) {
    ssize_t n = write(fd_, entry.data(), entry.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    entry.remove_prefix(static_cast<size_t>(n));
  }
  lock(fd_, LOCK_UN);
}

}  // namespace halvorn::logx
