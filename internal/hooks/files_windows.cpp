#include <windows.h>

#include <algorithm>

#include "base/win32.h"
#include "hooks/files.h"

// Files take the access list of the folder they are made in; the modes are for POSIX.

namespace halvorn::hooks {

base::Status writeFile(const std::string& path, std::string_view bytes, unsigned) {
  std::wstring wide = base::Wide(path);
  // Never written through a link, as O_NOFOLLOW refuses one on POSIX.
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return base::Fail(base::WinError("open " + path, ERROR_CANT_ACCESS_FILE));
  }
  base::Handle h(CreateFileW(wide.c_str(), GENERIC_WRITE, base::kShareAll, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + path));
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h.Get(), bytes.data(), want, &n, nullptr)) {
      return base::Fail(base::LastError("write " + path));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

base::Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  std::string tmp = path + ".tmp";
  if (auto st = writeFile(tmp, bytes, mode); !st) return st;
  if (!MoveFileExW(base::Wide(tmp).c_str(), base::Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto err = base::LastError("rename " + tmp + " " + path);
    DeleteFileW(base::Wide(tmp).c_str());
    return base::Fail(err);
  }
  return {};
}

base::Status removeFile(const std::string& path) {
  if (!DeleteFileW(base::Wide(path).c_str())) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      return base::Fail(base::WinError("remove " + path, err));
    }
  }
  return {};
}

std::string workingFolder() {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return "";
  std::wstring buf(need, L'\0');
  DWORD got = GetCurrentDirectoryW(need, buf.data());
  if (got == 0 || got >= need) return "";
  buf.resize(got);
  return base::Narrow(buf);
}

}  // namespace halvorn::hooks
