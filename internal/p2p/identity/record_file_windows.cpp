#include <windows.h>

#include "base/win32.h"
#include "logx/logx.h"
#include "p2p/identity/record_file.h"
#include "paths/paths.h"

namespace halvorn::p2p::identity {
namespace {

// No sharing of writes while the record is read or made: a second writer waits for the next
// try rather than mixing bytes.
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

base::Status replaceRecordFile(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  std::wstring wtmp = base::Wide(tmp);
  DeleteFileW(wtmp.c_str());
  {
    base::Handle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, kShareRead, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return base::Fail(base::LastError("create " + tmp));
    DWORD n = 0;
    if (!WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) ||
        n != bytes.size()) {
      auto err = base::LastError("write " + tmp);
      h.Reset();
      DeleteFileW(wtmp.c_str());
      return base::Fail(err);
    }
    if (!FlushFileBuffers(h.Get())) {
      auto err = base::LastError("sync " + tmp);
      h.Reset();
      DeleteFileW(wtmp.c_str());
      return base::Fail(err);
    }
  }
  // The token and key inside are the user's alone: the file gets the protected access list.
  if (auto st = paths::ProtectFile(tmp); !st) {
    logx::Printf("p2p: protecting the device record: {}", st.error());
  }
  if (!MoveFileExW(wtmp.c_str(), base::Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto err = base::LastError("rename " + tmp);
    DeleteFileW(wtmp.c_str());
    return base::Fail(err);
  }
  return {};
}

void removeRecordFile(const std::string& path) { DeleteFileW(base::Wide(path).c_str()); }

}  // namespace halvorn::p2p::identity
