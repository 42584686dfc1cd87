#include <windows.h>

#include "base/win32.h"
#include "p2p/identity/record_file.h"

namespace halvorn::p2p::identity {
namespace {

// A reader never stands in the way of a writer replacing the record.
constexpr DWORD kShareRead = FILE_SHARE_READ | FILE_SHARE_DELETE;

bool isLink(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

base::Result<std::optional<std::string>> readRecordFile(const std::string& path) {
  std::wstring wide = base::Wide(path);
  if (isLink(wide)) return base::Fail(base::WinError("open " + path, ERROR_CANT_ACCESS_FILE));
  base::Handle h(CreateFileW(wide.c_str(), GENERIC_READ, kShareRead | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return base::Fail(base::WinError("open " + path, err));
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.Get(), buf, sizeof buf, &n, nullptr)) {
      return base::Fail(base::LastError("read " + path));
    }
    if (n == 0) break;
    bytes.append(buf, n);
  }
  return std::optional<std::string>(std::move(bytes));
}

void removeRecordFile(const std::string& path) { DeleteFileW(base::Wide(path).c_str()); }

}  // namespace halvorn::p2p::identity
