#include <windows.h>

#include <algorithm>

#include "base/env.h"
#include "base/tempdir.h"
#include "base/win32.h"
#include "paths/paths.h"
#include "transcripts/encode.h"
#include "transcripts/fs.h"

namespace halvorn::transcripts {
namespace {

// FILETIME counts 100 ns steps from 1601-01-01; this many of them lie before 1970-01-01.
constexpr int64_t kNanosPerTick = 100;
constexpr int64_t kTicksTo1970 = 116444736000000000;

base::SysTime fromFileTime(const FILETIME& t) {
  int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return base::SysTime(std::chrono::duration_cast<base::SysTime::duration>(
      std::chrono::nanoseconds((ticks - kTicksTo1970) * kNanosPerTick)));
}

// Opens a file or folder for its attributes only; `follow` false opens a link itself.
base::Handle openForStatus(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return base::Handle(CreateFileW(base::Wide(path).c_str(), FILE_READ_ATTRIBUTES, base::kShareAll,
                                  nullptr, OPEN_EXISTING, flags, nullptr));
}

std::optional<FileStatus> statusOf(const std::string& path, bool follow) {
  if (path.empty()) return std::nullopt;
  base::Handle h = openForStatus(path, follow);
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info)) return std::nullopt;
  bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow;
  bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
  return FileStatus{dir, fromFileTime(info.ftLastWriteTime)};
}

}  // namespace

std::optional<std::vector<DirEntry>> listDir(const std::string& dir) {
  std::string pattern = joinPath(dir.empty() ? "." : dir, "*");
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(base::Wide(pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  do {
    std::string name = base::Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    // A link to a folder carries both marks; only a real folder counts.
    bool isDir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entries.push_back(DirEntry{std::move(name), isDir});
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

std::optional<FileStatus> statPath(const std::string& path) { return statusOf(path, true); }

std::optional<FileStatus> lstatPath(const std::string& path) { return statusOf(path, false); }

std::optional<std::string> readHead(const std::string& path, std::size_t n) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_READ, base::kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return std::nullopt;
  std::string buf(n, '\0');
  DWORD got = 0;
  if (!ReadFile(h.Get(), buf.data(), static_cast<DWORD>(n), &got, nullptr)) return std::nullopt;
  buf.resize(got);
  return buf;
}

std::string resolved(const std::string& folder) {
  if (folder.empty()) return folder;
  base::Handle h = openForStatus(folder, true);
  if (!h.Valid()) return folder;
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= buf.size()) return folder;
  buf.resize(n);
  // The answer carries the "\\?\" prefix of long paths; a drive path reads as the user wrote it.
  std::wstring_view path(buf);
  if (path.starts_with(LR"(\\?\UNC\)")) return "\\\\" + base::Narrow(path.substr(8));
  if (path.starts_with(LR"(\\?\)")) return base::Narrow(path.substr(4));
  return base::Narrow(path);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

std::string envValue(const char* name) { return base::Getenv(name); }

OmpFacts ompFacts() { return OmpFacts{paths::Home(), base::TempRoot(), true}; }

}  // namespace halvorn::transcripts
