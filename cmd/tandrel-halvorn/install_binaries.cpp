#include "install_binaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/socket.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn {
namespace {

// The stable copy that agents' environments and hook settings name, then the shims, whose
// role comes from their file name.
constexpr std::array kCopies{"tandrel-halvorn", "tmux", "ps", "python3"};

constexpr size_t kCopyBuffer = 1 << 16;

base::Result<base::Fd> openRead(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("open " + path, errno));
  return fd;
}

// Reads up to buf.size() bytes, retrying short reads; 0 at the end.
ssize_t readSome(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool sameBytes(const std::string& a, const std::string& b) {
  auto fa = openRead(a), fb = openRead(b);
  if (!fa || !fb) return false;
  std::vector<char> ba(kCopyBuffer), bb(kCopyBuffer);
  while (true) {
    ssize_t na = readSome(fa->Get(), ba.data(), ba.size());
    ssize_t nb = readSome(fb->Get(), bb.data(), bb.size());
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
  }
}

base::Status writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("write", errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

void installOne(const std::string& source, const std::string& target) {
  if (sameFile(source, target)) return;
  auto first = copyFile(source, target);
  if (first) return;
  // A running copy may refuse to be replaced; moved aside, it is deleted at a later start.
  long now = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  std::string aside = target + ".old-" + std::to_string(now);
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    logx::Printf("serve: install {}: {}", target, first.error());
    return;
  }
  if (auto again = copyFile(source, target); !again) {
    logx::Printf("serve: install {}: {}", target, again.error());
  }
}

void removeMovedAside(const std::string& binDir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(binDir, ec)) {
    if (entry.path().filename().string().find(".old-") != std::string::npos) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace

bool sameFile(const std::string& source, const std::string& target) {
  struct stat s {
  }, t{};
  if (::stat(source.c_str(), &s) != 0 || ::stat(target.c_str(), &t) != 0) return false;
  if (s.st_size != t.st_size) return false;
  auto older = [](const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  };
  if (older(t.st_mtim, s.st_mtim)) return false;
  if (s.st_dev == t.st_dev && s.st_ino == t.st_ino) return true;
  // Equal sizes and times say little across versions; only the bytes tell a stale copy.
  return sameBytes(source, target);
}

base::Status copyFile(const std::string& source, const std::string& target) {
  auto in = openRead(source);
  if (!in) return base::Fail(in.error());
  std::string tmp = target + ".tmp";
  base::Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!out.Valid()) return base::Fail(base::ErrnoError("open " + tmp, errno));
  ::fchmod(out.Get(), 0755);  // an old .tmp keeps its mode otherwise
  std::vector<char> buf(kCopyBuffer);
  while (true) {
    ssize_t n = readSome(in->Get(), buf.data(), buf.size());
    base::Status st = n < 0 ? base::Fail(base::ErrnoError("read " + source, errno))
                            : writeAll(out.Get(), buf.data(), static_cast<size_t>(n));
    if (!st) {
      out.Reset();
      ::unlink(tmp.c_str());
      return st;
    }
    if (n == 0) break;
  }
  if (::close(out.Release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::ErrnoError("close " + tmp, err));
  }
  ::unlink(target.c_str());
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return base::Fail(base::ErrnoError("rename " + tmp, errno));
  }
  return {};
}

void installBinariesFrom(const std::string& source, const std::string& binDir) {
  for (const char* name : kCopies) installOne(source, binDir + "/" + paths::ExeName(name));
  removeMovedAside(binDir);
}

void installBinaries() { installBinariesFrom(paths::Executable(), paths::BinDir()); }

}  // namespace halvorn
