#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "paths/paths.h"
#include "transcripts/encode.h"
#include "transcripts/fs.h"

namespace halvorn::transcripts {
namespace {

FileStatus fromStat(const struct stat& st) {
  auto since =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileStatus{S_ISDIR(st.st_mode),
                    base::SysTime(std::chrono::duration_cast<base::SysTime::duration>(since))};
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::optional<std::vector<DirEntry>> listDir(const std::string& dir) {
  std::unique_ptr<DIR, DirClose> d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return std::nullopt;
  std::vector<DirEntry> entries;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::move(name), isDir});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

std::optional<FileStatus> statPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fromStat(st);
}

std::optional<FileStatus> lstatPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return fromStat(st);
}

std::optional<std::string> readHead(const std::string& path, std::size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string buf(n, '\0');
  ssize_t got;
  do got = ::read(fd, buf.data(), n);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(got));
  return buf;
}

std::string resolved(const std::string& folder) {
  if (folder.empty()) return folder;
  char buf[PATH_MAX];
  if (::realpath(folder.c_str(), buf) == nullptr) return folder;
  return buf;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

OmpFacts ompFacts() {
  std::string tmp = envValue("TMPDIR");
  return OmpFacts{paths::Home(), !tmp.empty() && tmp.front() == '/' ? tmp : "/tmp", false};
}

}  // namespace halvorn::transcripts
