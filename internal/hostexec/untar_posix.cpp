#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/quote.h"
#include "base/socket.h"
#include "base/strings.h"
#include "hostexec/files.h"
#include "hostexec/hostexec.h"
#include "hostexec/untar_platform.h"

namespace halvorn::hostexec {
namespace {

constexpr size_t kCopyBuffer = 1 << 16;
// The permissions of what is made, before the umask: as a caller's own tar would make them, or
// the owner's alone.
constexpr mode_t kSharedFolder = 0755;
constexpr mode_t kSharedFile = 0644;
constexpr mode_t kSharedCopy = 0666;
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
// Open folders kept between entries (archives list a folder's files together); past this the
// set is dropped and rebuilt.
constexpr size_t kMaxCachedFolders = 256;

std::string joined(const std::vector<std::string>& parts, size_t n) {
  return base::Join(std::vector<std::string>(parts.begin(), parts.begin() + n), "/");
}

base::Status pwriteAll(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Error("", errno));
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

// Creates or truncates a file in `dir` without ever opening through a link: a link in the
// way is removed first.
int createFile(int dir, const std::string& leaf, mode_t perm) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, leaf.c_str(), kFlags, perm);
  if (fd < 0 && errno == ELOOP && ::unlinkat(dir, leaf.c_str(), 0) == 0)
    fd = ::openat(dir, leaf.c_str(), kFlags, perm);
  return fd;
}

// Every entry is made beneath an open descriptor of the destination, reached component by
// component without following links, so nothing is ever written outside it.
class Extractor final : public EntryMaker {
 public:
  Extractor(int root, std::string dest, std::string realRoot, UntarAccess access)
      : root_(root),
        dest_(std::move(dest)),
        realRoot_(std::move(realRoot)),
        private_(access == UntarAccess::kOwnerOnly) {}

  std::string begin(archive_entry* e) override {
    if (cache_.size() > kMaxCachedFolders) cache_.clear();
    return archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
  }

  base::Status folder(const std::string& name, const std::vector<std::string>& parts) override {
    auto fd = folder(name, parts, parts.size(), true);
    return fd ? base::Status{} : base::Fail(fd.error());
  }

 private:
  std::string shown(std::string_view rel) const {
    return rel.empty() ? dest_ : dest_ + "/" + std::string(rel);
  }

  // The folder of the first n parts, made with its parents when `create`.
  base::Result<int> folder(const std::string& name, const std::vector<std::string>& parts, size_t n,
                           bool create) {
    if (n == 0) return root_;
    std::string key = joined(parts, n);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second.Get();
    auto parent = folder(name, parts, n - 1, create);
    if (!parent) return parent;
    const char* leaf = parts[n - 1].c_str();
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    base::Fd fd(::openat(*parent, leaf, kFlags));
    if (!fd.Valid() && errno == ENOENT && create) {
      if (::mkdirat(*parent, leaf, private_ ? kPrivateFolder : kSharedFolder) != 0 &&
          errno != EEXIST)
        return base::Fail(base::ErrnoError("mkdir " + shown(key), errno));
      fd.Reset(::openat(*parent, leaf, kFlags));
    }
    if (!fd.Valid()) {
      int err = errno;
      struct stat st {};
      if (::fstatat(*parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return base::Failf("refusing {} (a link in its path)", base::Quote(name));
      return base::Fail(base::ErrnoError((create ? "mkdir " : "open ") + shown(key), err));
    }
    int got = fd.Get();
    cache_.emplace(key, std::move(fd));
    return got;
  }

  // Drops the open folders at or below `rel` after it was removed.
  void forget(const std::string& rel) {
    std::erase_if(
        cache_, [&](const auto& kv) { return kv.first == rel || kv.first.starts_with(rel + "/"); });
  }

  std::string realFolder(const std::vector<std::string>& parts, size_t n) const {
    std::string rel = joined(parts, n);
    return rel.empty() ? realRoot_ : realRoot_ + "/" + rel;
  }

  base::Status file(const std::string& name, const std::vector<std::string>& parts, archive* a,
                    archive_entry* e) override {
    std::string rel = joined(parts, parts.size());
    if (parts.empty()) return base::Fail(base::ErrnoError("open " + dest_, EISDIR));
    auto parent = folder(name, parts, parts.size() - 1, true);
    if (!parent) return base::Fail(parent.error());
    base::Fd fd(createFile(*parent, parts.back(), fileMode(archive_entry_perm(e))));
    if (!fd.Valid()) return base::Fail(base::ErrnoError("open " + shown(rel), errno));
    auto end = writeEntryData(a, [&](const char* data, size_t size, int64_t offset) {
      auto st = pwriteAll(fd.Get(), data, size, offset);
      return st ? st : base::Fail(base::ErrnoError("write " + shown(rel), st.error().Code()));
    });
    if (!end) return base::Fail(end.error());
    // A sparse file may end in a hole.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > *end &&
        ::ftruncate(fd.Get(), archive_entry_size(e)) != 0)
      return base::Fail(base::ErrnoError("truncate " + shown(rel), errno));
    timespec t{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
    timespec times[2] = {t, t};
    (void)::futimens(fd.Get(), times);
    if (::close(fd.Release()) != 0)
      return base::Fail(base::ErrnoError("close " + shown(rel), errno));
    return {};
  }

  base::Status symLink(const std::string& name, const std::vector<std::string>& parts,
                       const std::string& text) override {
    if (!linkStaysInside(realFolder(parts, parts.empty() ? 0 : parts.size() - 1), text, realRoot_))
      return base::Failf("refusing link {} → {}", base::Quote(name), base::Quote(text));
    if (parts.empty()) return {};
    auto parent = folder(name, parts, parts.size() - 1, true);
    if (!parent) return {};
    const char* leaf = parts.back().c_str();
    if (::unlinkat(*parent, leaf, 0) != 0 && errno == EISDIR &&
        ::unlinkat(*parent, leaf, AT_REMOVEDIR) == 0)
      forget(joined(parts, parts.size()));
    (void)::symlinkat(text.c_str(), *parent, leaf);
    return {};
  }

  base::Status hardLink(const std::string& name, const std::vector<std::string>& parts,
                        const std::string& target) override {
    auto tparts = entryParts(target, false);
    if (!tparts) return base::Fail(tparts.error());
    if (parts.empty() || tparts->empty())
      return base::Fail(base::ErrnoError("link " + dest_, EISDIR));
    auto tparent = folder(name, *tparts, tparts->size() - 1, false);
    if (!tparent) return base::Fail(tparent.error());
    const char* tleaf = tparts->back().c_str();
    struct stat st {};
    if (::fstatat(*tparent, tleaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      char buf[PATH_MAX];
      ssize_t n = ::readlinkat(*tparent, tleaf, buf, sizeof buf);
      std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
      if (!linkStaysInside(realFolder(*tparts, tparts->size() - 1), text, realRoot_))
        return base::Failf("refusing link {} → {}", base::Quote(name), base::Quote(target));
    }
    auto parent = folder(name, parts, parts.size() - 1, true);
    if (!parent) return base::Fail(parent.error());
    if (::linkat(*tparent, tleaf, *parent, parts.back().c_str(), 0) == 0) return {};
    return copy(*tparts, *tparent, *parent, parts);
  }

  base::Status copy(const std::vector<std::string>& tparts, int tparent, int parent,
                    const std::vector<std::string>& parts) {
    std::string from = shown(joined(tparts, tparts.size()));
    std::string to = shown(joined(parts, parts.size()));
    base::Fd in(::openat(tparent, tparts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.Valid()) return base::Fail(base::ErrnoError("open " + from, errno));
    base::Fd out(createFile(parent, parts.back(), private_ ? kPrivateFile : kSharedCopy));
    if (!out.Valid()) return base::Fail(base::ErrnoError("open " + to, errno));
    std::vector<char> buf(kCopyBuffer);
    for (int64_t at = 0;;) {
      ssize_t n = ::read(in.Get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::ErrnoError("read " + from, errno));
      if (n == 0) break;
      if (auto st = pwriteAll(out.Get(), buf.data(), static_cast<size_t>(n), at); !st)
        return base::Fail(base::ErrnoError("write " + to, st.error().Code()));
      at += n;
    }
    if (::close(out.Release()) != 0) return base::Fail(base::ErrnoError("close " + to, errno));
    return {};
  }

  // A file's permission from the archive's: always writable by its owner; private keeps only the
  // owner's execute bit.
  mode_t fileMode(mode_t archived) const {
    mode_t bits = archived & 0777;
    if (private_) return kPrivateFile | (bits & S_IXUSR);
    return bits != 0 ? (bits | S_IWUSR) : kSharedFile;
  }

  const int root_;
  const std::string dest_;
  const std::string realRoot_;
  const bool private_;
  std::map<std::string, base::Fd> cache_;
};

}  // namespace

base::Status extractInto(const ByteSource& source, const std::string& dest, UntarAccess access) {
  base::Fd root(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) return base::Fail(base::ErrnoError("open " + dest, errno));
  char real[PATH_MAX];
  ssize_t n =
      ::readlink(("/proc/self/fd/" + std::to_string(root.Get())).c_str(), real, sizeof real - 1);
  if (n <= 0) return base::Fail(base::ErrnoError("resolve " + dest, errno));
  std::string realRoot(real, static_cast<size_t>(n));

  Extractor x(root.Get(), dest, realRoot, access);
  return readTar(source, x, false);
}

base::Status Untar(const std::string& archivePath, const std::string& dest, UntarAccess access) {
  base::Fd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::ErrnoError("open " + archivePath, errno));
  ByteSource source = [&](std::span<char> buf) -> base::Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd.Get(), buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::Fail(base::ErrnoError("read " + archivePath, errno));
    }
  };
  return UntarReader(source, dest, access);
}

}  // namespace halvorn::hostexec
