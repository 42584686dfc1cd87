#include <archive.h>
#include <archive_entry.h>
#include <windows.h>

#include <algorithm>

#include "base/quote.h"
#include "base/strings.h"
#include "base/win32.h"
#include "hostexec/attrs_windows.h"
#include "hostexec/files.h"
#include "hostexec/hostexec.h"
#include "hostexec/untar_platform.h"

namespace halvorn::hostexec {
namespace {

constexpr size_t kCopyBuffer = 1 << 16;
// The prefix GetFinalPathNameByHandleW puts before a drive path.
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

// A path in the "/"-separated, case-folded form the link rule compares: "C:\A\b" reads
// "/c:/a/b", so a drive-absolute link text counts as absolute.
std::string ruleForm(std::string_view path) {
  std::string p = base::ToLowerASCII(base::ReplaceAll(path, "\\", "/"));
  if (p.size() >= 2 && p[1] == ':') p.insert(0, "/");
  return p;
}

FILETIME fileTime(int64_t seconds, int64_t nanos) {
  int64_t ticks = (seconds + kSecondsTo1970) * kTicksPerSecond + nanos / 100;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return t;
}

base::Status writeAt(HANDLE h, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(h, data, want, &n, &where)) return base::Fail(base::LastError("write"));
    data += n;
    size -= n;
    offset += n;
  }
  return {};
}

// Creates or truncates a file without ever opening through a link: a link in the way is
// removed first.
base::Handle createFile(const std::wstring& path, DWORD access) {
  if (isLink(GetFileAttributesW(path.c_str()))) DeleteFileW(path.c_str());
  return base::Handle(CreateFileW(path.c_str(), access, base::kShareAll, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Every entry is made beneath the destination, reached component by component, and a
// component that is a link is refused, so nothing is written outside it.
class Extractor final : public EntryMaker {
 public:
  Extractor(std::string dest, std::string realRoot)
      : dest_(std::move(dest)), realRoot_(std::move(realRoot)) {}

  std::string begin(archive_entry* e) override {
    const wchar_t* wide = archive_entry_pathname_w(e);
    return wide ? base::Narrow(wide) : (archive_entry_pathname(e) ? archive_entry_pathname(e) : "");
  }

  base::Status folder(const std::string& name, const std::vector<std::string>& parts) override {
    auto dir = folder(name, parts, parts.size(), true);
    return dir ? base::Status{} : base::Fail(dir.error());
  }

 private:
  std::string shown(const std::vector<std::string>& parts, size_t n) const {
    std::string out = dest_;
    for (size_t i = 0; i < n; ++i) out += "\\" + parts[i];
    return out;
  }
  std::string realFolder(const std::vector<std::string>& parts, size_t n) const {
    std::string out = realRoot_;
    for (size_t i = 0; i < n; ++i) out += "\\" + parts[i];
    return out;
  }

  // The folder of the first n parts, made with its parents when `create`.
  base::Result<std::wstring> folder(const std::string& name, const std::vector<std::string>& parts,
                                    size_t n, bool create) {
    std::wstring at = base::Wide(realRoot_);
    for (size_t i = 0; i < n; ++i) {
      at += L"\\" + base::Wide(parts[i]);
      DWORD attrs = GetFileAttributesW(at.c_str());
      if (isLink(attrs)) return base::Failf("refusing {} (a link in its path)", base::Quote(name));
      if (isDir(attrs)) continue;
      if (attrs != INVALID_FILE_ATTRIBUTES || !create) {
        return base::Fail(base::WinError(
            (create ? "mkdir " : "open ") + shown(parts, i + 1),
            attrs == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY));
      }
      if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return base::Fail(base::LastError("mkdir " + shown(parts, i + 1)));
      }
    }
    return at;
  }

  base::Status file(const std::string& name, const std::vector<std::string>& parts, archive* a,
                    archive_entry* e) override {
    if (parts.empty()) return base::Fail(base::WinError("open " + dest_, ERROR_DIRECTORY));
    const std::string shownPath = shown(parts, parts.size());
    auto parent = folder(name, parts, parts.size() - 1, true);
    if (!parent) return base::Fail(parent.error());
    base::Handle h = createFile(*parent + L"\\" + base::Wide(parts.back()), GENERIC_WRITE);
    if (!h.Valid()) return base::Fail(base::LastError("open " + shownPath));
    auto end = writeEntryData(a, [&](const char* data, size_t size, int64_t offset) {
      auto st = writeAt(h.Get(), data, size, offset);
      return st ? st : base::Fail(st.error().Wrap(shownPath));
    });
    if (!end) return base::Fail(end.error());
    // A sparse file may end in a hole.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > *end) {
      FILE_END_OF_FILE_INFO eof{};
      eof.EndOfFile.QuadPart = archive_entry_size(e);
      if (!SetFileInformationByHandle(h.Get(), FileEndOfFileInfo, &eof, sizeof eof)) {
        return base::Fail(base::LastError("truncate " + shownPath));
      }
    }
    FILETIME t = fileTime(archive_entry_mtime(e), archive_entry_mtime_nsec(e));
    (void)SetFileTime(h.Get(), nullptr, &t, &t);
    return {};
  }

  base::Status symLink(const std::string& name, const std::vector<std::string>& parts,
                       const std::string& text) override {
    const std::string parentReal = realFolder(parts, parts.empty() ? 0 : parts.size() - 1);
    if (!linkStaysInside(ruleForm(parentReal), ruleForm(text), ruleForm(realRoot_))) {
      return base::Failf("refusing link {} → {}", base::Quote(name), base::Quote(text));
    }
    if (parts.empty()) return {};
    auto parent = folder(name, parts, parts.size() - 1, true);
    if (!parent) return {};
    std::wstring path = *parent + L"\\" + base::Wide(parts.back());
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (isDir(attrs) && !isLink(attrs)) {
      (void)removeEntry(base::Narrow(path));
    } else if (isDir(attrs)) {
      RemoveDirectoryW(path.c_str());
    } else if (attrs != INVALID_FILE_ATTRIBUTES) {
      DeleteFileW(path.c_str());
    }
    // A link the user may not make (no developer mode, no privilege) is left out, as a
    // failed symlink is on POSIX.
    std::wstring target = base::Wide(base::ReplaceAll(text, "/", "\\"));
    DWORD targetAttrs = GetFileAttributesW((*parent + L"\\" + target).c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                  (isDir(targetAttrs) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    (void)CreateSymbolicLinkW(path.c_str(), target.c_str(), flags);
    return {};
  }

  base::Status hardLink(const std::string& name, const std::vector<std::string>& parts,
                        const std::string& target) override {
    auto tparts = entryParts(target, true);
    if (!tparts) return base::Fail(tparts.error());
    if (parts.empty() || tparts->empty()) {
      return base::Fail(base::WinError("link " + dest_, ERROR_DIRECTORY));
    }
    auto tparent = folder(name, *tparts, tparts->size() - 1, false);
    if (!tparent) return base::Fail(tparent.error());
    std::wstring from = *tparent + L"\\" + base::Wide(tparts->back());
    if (isLink(GetFileAttributesW(from.c_str()))) {
      return base::Failf("refusing link {} → {}", base::Quote(name), base::Quote(target));
    }
    auto parent = folder(name, parts, parts.size() - 1, true);
    if (!parent) return base::Fail(parent.error());
    std::wstring to = *parent + L"\\" + base::Wide(parts.back());
    DeleteFileW(to.c_str());
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return {};
    return copy(from, shown(*tparts, tparts->size()), to, shown(parts, parts.size()));
  }

  base::Status copy(const std::wstring& from, const std::string& fromShown, const std::wstring& to,
                    const std::string& toShown) {
    base::Handle in(CreateFileW(from.c_str(), GENERIC_READ, base::kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!in.Valid()) return base::Fail(base::LastError("open " + fromShown));
    base::Handle out = createFile(to, GENERIC_WRITE);
    if (!out.Valid()) return base::Fail(base::LastError("open " + toShown));
    std::vector<char> buf(kCopyBuffer);
    for (int64_t at = 0;;) {
      DWORD n = 0;
      if (!ReadFile(in.Get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
        return base::Fail(base::LastError("read " + fromShown));
      }
      if (n == 0) break;
      if (auto st = writeAt(out.Get(), buf.data(), n, at); !st) {
        return base::Fail(st.error().Wrap(toShown));
      }
      at += n;
    }
    return {};
  }

  const std::string dest_;
  const std::string realRoot_;
};

// The destination with every link in it resolved, without the long-path prefix.
base::Result<std::string> resolved(const std::string& dest) {
  base::Handle h(CreateFileW(base::Wide(dest).c_str(), FILE_READ_ATTRIBUTES, base::kShareAll,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + dest));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED);
    if (n == 0) return base::Fail(base::LastError("resolve " + dest));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  std::wstring_view v = buf;
  if (v.starts_with(kLongPrefix)) v.remove_prefix(kLongPrefix.size());
  return base::Narrow(v);
}

}  // namespace

// Windows files and folders take the access list of the folder they are made in, so a private
// extraction is the protected destination's alone and needs nothing per entry.
base::Status extractInto(const ByteSource& source, const std::string& dest, UntarAccess) {
  DWORD attrs = GetFileAttributesW(base::Wide(dest).c_str());
  if (!isDir(attrs)) {
    return base::Fail(base::WinError(
        "open " + dest, attrs == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY));
  }
  auto realRoot = resolved(dest);
  if (!realRoot) return base::Fail(realRoot.error());

  Extractor x(dest, *realRoot);
  return readTar(source, x, true);
}

base::Status Untar(const std::string& archivePath, const std::string& dest, UntarAccess access) {
  base::Handle h(CreateFileW(base::Wide(archivePath).c_str(), GENERIC_READ, base::kShareAll,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + archivePath));
  ByteSource source = [&](std::span<char> buf) -> base::Result<size_t> {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    if (!ReadFile(h.Get(), buf.data(), want, &n, nullptr)) {
      return base::Fail(base::LastError("read " + archivePath));
    }
    return static_cast<size_t>(n);
  };
  return UntarReader(source, dest, access);
}

}  // namespace halvorn::hostexec
