#include <windows.h>

#include <string_view>
#include <vector>

#include "base/win32.h"
#include "panes/life/hostlife.h"
#include "paths/paths.h"

namespace halvorn::panes {

namespace {

constexpr DWORD kCopyChunk = 1 << 16;

struct FileFacts {
  int64_t size = 0;
  int64_t mtimeNanos = 0;  // since 1970-01-01 UTC
};

std::optional<FileFacts> factsOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(base::Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                  data.ftLastWriteTime.dwLowDateTime;
  return FileFacts{(static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                   (ticks - kEpochDiff) * 100};
}

// Copies `from` to `to` through "<to>.tmp" (flushed) and a rename. The ".tmp" file is open
// without delete sharing while it is written, so no other starter's cleaner can take it.
bool writeCopy(const std::string& from, const std::string& to) {
  base::Handle in(CreateFileW(base::Wide(from).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.Valid()) return false;
  std::string tmp = to + ".tmp";
  std::wstring wtmp = base::Wide(tmp);
  base::Handle out(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return false;
  bool ok = true;
  std::vector<char> buf(kCopyChunk);
  while (ok) {
    DWORD n = 0;
    if (!ReadFile(in.Get(), buf.data(), kCopyChunk, &n, nullptr)) ok = false;
    if (!ok || n == 0) break;
    DWORD written = 0;
    ok = WriteFile(out.Get(), buf.data(), n, &written, nullptr) && written == n;
  }
  ok = ok && FlushFileBuffers(out.Get());
  out.Reset();
  ok = ok && MoveFileExW(wtmp.c_str(), base::Wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(wtmp.c_str());
  return ok;
}

// Removes copies other than `keep`; the system refuses to delete one a pane host runs from.
void removeUnusedCopies(const std::string& binDir, const std::string& keep) {
  std::string pattern =
      paths::Join({binDir, std::string(kCopyPrefix) + "*" + std::string(paths::kExeSuffix)});
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(base::Wide(pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name = base::Narrow(found.cFileName);
    // The system's pattern also matches longer extensions such as ".exe.tmp".
    if (!name.starts_with(kCopyPrefix) || !name.ends_with(paths::kExeSuffix)) continue;
    std::string path = paths::Join({binDir, name});
    if (path != keep) DeleteFileW(base::Wide(path).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

std::string hostExecutable(const std::string& exe, const std::string& binDir) {
  auto facts = factsOf(exe);
  if (!facts) return exe;
  std::string copy = paths::Join({binDir, copyName(facts->size, facts->mtimeNanos)});
  auto have = factsOf(copy);
  // A copy of the wrong size is one a crash cut short: write it again.
  bool present = have && have->size == facts->size;
  if (!present && !writeCopy(exe, copy)) return exe;
  removeUnusedCopies(binDir, copy);
  return copy;
}

}  // namespace halvorn::panes
