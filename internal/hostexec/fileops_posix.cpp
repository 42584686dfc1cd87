#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/socket.h"
#include "hostexec/fileops_platform.h"
#include "hostexec/files.h"
#include "hostexec/write_posix.h"

namespace halvorn::hostexec {

base::Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("write", errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

base::Status writeAndClose(base::Fd fd, std::string_view bytes) {
  auto st = writeAll(fd.Get(), bytes);
  if (::close(fd.Release()) != 0 && st) return base::Fail(base::ErrnoError("close", errno));
  return st;
}

// Removes everything inside the open folder `dir`, never following a link.
base::Status emptyFolder(int dir) {
  base::Fd own(::dup(dir));
  DIR* d = own.Valid() ? ::fdopendir(own.Get()) : nullptr;
  if (d == nullptr) return base::Fail(base::ErrnoError("open", errno));
  own.Release();
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR) return base::Fail(base::ErrnoError("unlinkat", errno));
    base::Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.Valid()) return base::Fail(base::ErrnoError("openat", errno));
    if (auto st = emptyFolder(sub.Get()); !st) return st;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return base::Fail(base::ErrnoError("unlinkat", errno));
  }
  return {};
}

}  // namespace

base::Result<base::Json> listFolder(const std::string& real) {
  base::Fd fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("open", errno));
  base::Fd own(::dup(fd.Get()));
  DIR* d = own.Valid() ? ::fdopendir(own.Get()) : nullptr;
  if (d == nullptr) return base::Fail(base::ErrnoError("open", errno));
  own.Release();
  struct Row {
    std::string name;
    unsigned char type;
  };
  std::vector<Row> rows;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") rows.push_back({std::string(n), e->d_type});
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::ErrnoError("readdirent", err));
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });

  base::Json entries = base::Json::array();
  for (const auto& r : rows) {
    struct stat st {};
    bool known = ::fstatat(fd.Get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool link = known ? S_ISLNK(st.st_mode) : r.type == DT_LNK;
    bool dir = known ? S_ISDIR(st.st_mode) : r.type == DT_DIR;
    if (link) {
      struct stat target {};
      dir = ::fstatat(fd.Get(), r.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    int64_t size = known && !S_ISDIR(st.st_mode) ? st.st_size : 0;
    int64_t mtime = known ? st.st_mtim.tv_sec : 0;
    entries.push_back(base::Json{
        {"name", r.name}, {"dir", dir}, {"link", link}, {"size", size}, {"mtime", mtime}});
  }
  return entries;
}

namespace {

class DescriptorReader final : public FileReader {
 public:
  DescriptorReader(base::Fd fd, int64_t size) : fd_(std::move(fd)), size_(size) {}
  int64_t Size() const override { return size_; }
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) override {
    while (true) {
      ssize_t got = ::pread(fd_.Get(), buf, n, offset);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::Fail(base::ErrnoError("read", errno));
    }
  }

 private:
  base::Fd fd_;
  int64_t size_;
};

}  // namespace

base::Result<std::unique_ptr<FileReader>> openReader(const std::string& real,
                                                     std::string_view virt) {
  base::Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Failf("can't read {}", virt);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return base::Fail(base::ErrnoError("stat", errno));
  return std::make_unique<DescriptorReader>(std::move(fd), st.st_size);
}

base::Error negativeOffsetError() { return base::ErrnoError("seek", EINVAL); }

// An append falls back to writing the whole file only when there is no file yet: any other
// failure is reported and the file kept as it is.
base::Status writeFile(const std::string& real, std::string_view bytes, bool append) {
  if (append) {
    base::Fd fd(::open(real.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.Valid()) return writeAndClose(std::move(fd), bytes);
    if (errno != ENOENT) return base::Fail(base::ErrnoError("open", errno));
  }
  base::Fd fd(::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("open", errno));
  return writeAndClose(std::move(fd), bytes);
}

base::Status makeFolders(const std::string& real) {
  for (size_t pos = 1; pos <= real.size(); ++pos) {
    if (pos != real.size() && real[pos] != '/') continue;
    std::string prefix = real.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return base::Fail(base::ErrnoError("mkdir", err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

base::Status removeEntry(const std::string& real) {
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return base::Fail(base::ErrnoError("lstat", errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(real.c_str()) != 0) return base::Fail(base::ErrnoError("remove", errno));
    return {};
  }
  base::Fd dir(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) return base::Fail(base::ErrnoError("open", errno));
  if (auto emptied = emptyFolder(dir.Get()); !emptied) return emptied;
  if (::rmdir(real.c_str()) != 0 && errno != ENOENT)
    return base::Fail(base::ErrnoError("remove", errno));
  return {};
}

void removeFile(const std::string& real) { ::unlink(real.c_str()); }

void replacePrivate(const std::string& real, std::string_view bytes) {
  std::string tmp = real + ".tmp";
  base::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) return;
  bool ok = writeAll(fd.Get(), bytes) && ::close(fd.Release()) == 0;
  if (!ok || ::rename(tmp.c_str(), real.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace halvorn::hostexec
