#include "install_binaries.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "base/fspath.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn {
namespace {

namespace fs = std::filesystem;

// The stable copy that agents' environments and hook settings name, then the shims, whose
// role comes from their file name.
constexpr std::array kCopies{"tandrel-halvorn", "tmux", "ps", "python3"};

constexpr size_t kCopyBuffer = 1 << 16;

base::Error fsError(std::string_view what, const std::string& path, const std::error_code& ec) {
  return base::Error(fmt::format("{} {}: {}", what, path, ec.message()), ec.value());
}

// What the C library said about the stream operation that just failed.
std::error_code lastErrno() { return std::error_code(errno, std::generic_category()); }

// Reads up to buf.size() bytes; 0 at the end, -1 on a failure.
long readSome(std::ifstream& in, std::vector<char>& buf) {
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (in.bad()) return -1;
  return static_cast<long>(in.gcount());
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(base::FsPath(a), std::ios::binary), fb(base::FsPath(b), std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(kCopyBuffer), bb(kCopyBuffer);
  while (true) {
    long na = readSome(fa, ba);
    long nb = readSome(fb, bb);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
  }
}

// Moves the finished temporary file over the target.
base::Status replaceWith(const fs::path& tmp, const std::string& target) {
  std::error_code ec;
  fs::remove(base::FsPath(target), ec);
  fs::rename(tmp, base::FsPath(target), ec);
  if (ec) return base::Fail(fsError("rename", base::FsString(tmp), ec));
  return {};
}

// Puts a second name of `twin`, a current copy beside the target, in the target's place where
// linkAsCopy allows; else (or with no twin) copies `source`.
base::Status linkOrCopy(const std::string& source, const std::string& twin,
                        const std::string& target) {
  if (!twin.empty()) {
    const fs::path tmp = base::FsPath(target + ".tmp");
    std::error_code ignored;
    fs::remove(tmp, ignored);
    if (linkAsCopy(twin, base::FsString(tmp))) return replaceWith(tmp, target);
  }
  return copyFile(source, target);
}

// Brings `target` up to date with `source`, as a link to `twin` when one is given; true when
// the target is current. A target that already is the twin is current without reading it.
bool installOne(const std::string& source, const std::string& target, const std::string& twin) {
  std::error_code ec;
  if (!twin.empty() && fs::equivalent(base::FsPath(target), base::FsPath(twin), ec) && !ec) {
    return true;
  }
  if (sameFile(source, target)) return true;
  auto first = linkOrCopy(source, twin, target);
  if (first) return true;
  // A running copy may refuse to be replaced; moved aside, it is deleted at a later start.
  long now = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  std::string aside = target + ".old-" + std::to_string(now);
  fs::rename(base::FsPath(target), base::FsPath(aside), ec);
  if (ec) {
    logx::Printf("serve: install {}: {}", target, first.error());
    return false;
  }
  if (auto again = linkOrCopy(source, twin, target); !again) {
    logx::Printf("serve: install {}: {}", target, again.error());
    return false;
  }
  return true;
}

void removeMovedAside(const std::string& binDir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base::FsPath(binDir), ec)) {
    if (base::FsString(entry.path().filename()).find(".old-") != std::string::npos) {
      // A copy still running stays until a later start.
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace

bool sameFile(const std::string& source, const std::string& target) {
  std::error_code ec;
  const fs::path s = base::FsPath(source), t = base::FsPath(target);
  auto sizeS = fs::file_size(s, ec);
  if (ec) return false;
  auto sizeT = fs::file_size(t, ec);
  if (ec || sizeS != sizeT) return false;
  auto timeS = fs::last_write_time(s, ec);
  if (ec) return false;
  auto timeT = fs::last_write_time(t, ec);
  if (ec || timeT < timeS) return false;
  if (fs::equivalent(s, t, ec) && !ec) return true;
  // Equal sizes and times say little across versions; only the bytes tell a stale copy.
  return sameBytes(source, target);
}

base::Status copyFile(const std::string& source, const std::string& target) {
  std::error_code ec;
  (void)fs::file_size(base::FsPath(source), ec);
  if (ec) return base::Fail(fsError("open", source, ec));
  std::ifstream in(base::FsPath(source), std::ios::binary);
  if (!in) return base::Fail(fsError("open", source, lastErrno()));
  const std::string tmp = target + ".tmp";
  const fs::path tmpPath = base::FsPath(tmp);
  auto removeTmp = [&] {
    std::error_code ignored;
    fs::remove(tmpPath, ignored);
  };
  {
    std::ofstream out(tmpPath, std::ios::binary | std::ios::trunc);
    if (!out) return base::Fail(fsError("open", tmp, lastErrno()));
    std::vector<char> buf(kCopyBuffer);
    while (true) {
      long n = readSome(in, buf);
      if (n < 0) {
        out.close();
        removeTmp();
        return base::Fail(fsError("read", source, lastErrno()));
      }
      if (n == 0) break;
      if (!out.write(buf.data(), n)) {
        out.close();
        removeTmp();
        return base::Fail(fsError("write", tmp, lastErrno()));
      }
    }
    out.close();
    if (!out) {
      removeTmp();
      return base::Fail(fsError("close", tmp, lastErrno()));
    }
  }
  // An old .tmp keeps its mode otherwise; Windows has no modes to set.
  fs::permissions(tmpPath, static_cast<fs::perms>(0755), ec);
  return replaceWith(tmpPath, target);
}

void installBinariesFrom(const std::string& source, const std::string& binDir) {
  // The stable copy is bin's own, only ever replaced by rename, so the shims can be its links
  // (one copy of the program's bytes instead of four); the program itself stays free to be
  // rewritten in place.
  const std::string stable = paths::Join({binDir, paths::ExeName(kCopies[0])});
  const bool current = installOne(source, stable, "");
  for (const char* name : std::span(kCopies).subspan(1)) {
    installOne(source, paths::Join({binDir, paths::ExeName(name)}), current ? stable : "");
  }
  removeMovedAside(binDir);
}

void installBinaries() { installBinariesFrom(paths::Executable(), paths::BinDir()); }

}  // namespace halvorn
