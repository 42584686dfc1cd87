#include <windows.h>

#include "base/win32.h"
#include "paths/paths.h"

namespace halvorn::paths {
namespace {

// No sharing of writes while the file is made: a second writer fails rather than mixing bytes.
constexpr DWORD kShareRead = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

base::Status WriteSecretFile(const std::string& path, std::string_view bytes,
                             const ProtectFailed& protectFailed) {
  std::string tmp = path + ".tmp";
  std::wstring wtmp = base::Wide(tmp);
  DeleteFileW(wtmp.c_str());
  {
    // CREATE_NEW neither opens an existing file nor follows a link left in its place.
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
  // What goes inside is the user's alone: the file gets the protected access list.
  if (auto protect = ProtectFile(tmp); !protect && protectFailed) protectFailed(protect.error());
  if (!MoveFileExW(wtmp.c_str(), base::Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto err = base::LastError("rename " + tmp);
    DeleteFileW(wtmp.c_str());
    return base::Fail(err);
  }
  return {};
}

}  // namespace halvorn::paths
