#include <windows.h>

#include <algorithm>

#include "base/win32.h"
#include "hostexec/attrs_windows.h"
#include "hostexec/fileops_platform.h"
#include "hostexec/files.h"

namespace halvorn::hostexec {
namespace {

base::Error lastErr(std::string_view op) { return base::LastError(op); }

int64_t unixSeconds(const FILETIME& t) {
  int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return ticks / kTicksPerSecond - kSecondsTo1970;
}

base::Status writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h, bytes.data(), want, &n, nullptr)) return base::Fail(lastErr("write"));
    bytes.remove_prefix(n);
  }
  return {};
}

// Removes the folder `dir` and everything inside it, never following a link: a link (to a
// folder or a file) is removed itself.
base::Status removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return base::Fail(lastErr("open"));
  } else {
    std::vector<WIN32_FIND_DATAW> entries;
    do {
      std::wstring_view n = found.cFileName;
      if (n != L"." && n != L"..") entries.push_back(found);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    for (const auto& e : entries) {
      std::wstring path = dir + L"\\" + e.cFileName;
      if (isDir(e.dwFileAttributes) && !isLink(e.dwFileAttributes)) {
        if (auto st = removeTree(path); !st) return st;
        continue;
      }
      bool gone =
          isDir(e.dwFileAttributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
      if (!gone && GetLastError() != ERROR_FILE_NOT_FOUND) return base::Fail(lastErr("remove"));
    }
  }
  if (!RemoveDirectoryW(dir.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return base::Fail(lastErr("remove"));
  }
  return {};
}

}  // namespace

base::Result<base::Json> listFolder(const std::string& real) {
  std::wstring dir = base::Wide(real);
  DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Fail(lastErr("open"));
  if (!isDir(attrs)) return base::Fail(base::WinError("open", ERROR_DIRECTORY));
  struct Row {
    std::string name;
    WIN32_FIND_DATAW data;
  };
  std::vector<Row> rows;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return base::Fail(lastErr("readdirent"));
  } else {
    do {
      std::string n = base::Narrow(found.cFileName);
      if (n != "." && n != "..") rows.push_back({std::move(n), found});
    } while (FindNextFileW(h, &found));
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return base::Fail(base::WinError("readdirent", err));
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });

  base::Json entries = base::Json::array();
  for (const auto& r : rows) {
    const DWORD a = r.data.dwFileAttributes;
    bool link = isLink(a);
    bool dir = isDir(a);
    if (link) {
      // Where the link leads decides: a folder when its target is one.
      DWORD target = GetFileAttributesW((base::Wide(real) + L"\\" + r.data.cFileName).c_str());
      dir = target != INVALID_FILE_ATTRIBUTES && isDir(target);
    }
    int64_t size = isDir(a)
                       ? 0
                       : static_cast<int64_t>((static_cast<uint64_t>(r.data.nFileSizeHigh) << 32) |
                                              r.data.nFileSizeLow);
    entries.push_back(base::Json{{"name", r.name},
                                 {"dir", dir},
                                 {"link", link},
                                 {"size", size},
                                 {"mtime", unixSeconds(r.data.ftLastWriteTime)}});
  }
  return entries;
}

namespace {

class HandleReader final : public FileReader {
 public:
  HandleReader(base::Handle h, int64_t size) : h_(std::move(h)), size_(size) {}
  int64_t Size() const override { return size_; }
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) override {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h_.Get(), buf, static_cast<DWORD>(n), &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
      return base::Fail(lastErr("read"));
    }
    return static_cast<size_t>(got);
  }

 private:
  base::Handle h_;
  int64_t size_;
};

}  // namespace

base::Result<std::unique_ptr<FileReader>> openReader(const std::string& real,
                                                     std::string_view virt) {
  base::Handle h(CreateFileW(base::Wide(real).c_str(), GENERIC_READ, base::kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Failf("can't read {}", virt);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.Get(), &size)) return base::Fail(lastErr("stat"));
  return std::make_unique<HandleReader>(std::move(h), size.QuadPart);
}

base::Error negativeOffsetError() { return base::WinError("seek", ERROR_NEGATIVE_SEEK); }

// An append falls back to writing the whole file only when there is no file yet: any other
// failure is reported and the file kept as it is.
base::Status writeFile(const std::string& real, std::string_view bytes, bool append) {
  std::wstring path = base::Wide(real);
  if (append) {
    base::Handle h(CreateFileW(path.c_str(), FILE_APPEND_DATA, base::kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.Valid()) return writeAll(h.Get(), bytes);
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) return base::Fail(base::WinError("open", err));
  }
  base::Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, base::kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(lastErr("open"));
  return writeAll(h.Get(), bytes);
}

base::Status makeFolders(const std::string& real) {
  for (size_t pos = 1; pos <= real.size(); ++pos) {
    if (pos != real.size() && real[pos] != '\\' && real[pos] != '/') continue;
    std::string prefix = real.substr(0, pos);
    if (prefix.ends_with(':')) continue;  // the drive itself
    std::wstring w = base::Wide(prefix);
    if (CreateDirectoryW(w.c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && isDir(attrs)) continue;
    return base::Fail(base::WinError("mkdir", err == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : err));
  }
  return {};
}

base::Status removeEntry(const std::string& real) {
  std::wstring path = base::Wide(real);
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Fail(lastErr("lstat"));
  if (isLink(attrs) || !isDir(attrs)) {
    // A link to a folder is a folder entry on Windows and goes with RemoveDirectoryW.
    bool gone = isDir(attrs) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!gone) return base::Fail(lastErr("remove"));
    return {};
  }
  return removeTree(path);
}

void removeFile(const std::string& real) { DeleteFileW(base::Wide(real).c_str()); }

void replacePrivate(const std::string& real, std::string_view bytes) {
  std::string tmp = real + ".tmp";
  std::wstring wtmp = base::Wide(tmp);
  bool ok = false;
  {
    base::Handle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, base::kShareAll, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = h.Valid() && writeAll(h.Get(), bytes);
  }
  if (!ok || !MoveFileExW(wtmp.c_str(), base::Wide(real).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(wtmp.c_str());
  }
}

}  // namespace halvorn::hostexec
