#include <windows.h>

#include "base/wholefile.h"
#include "base/win32.h"
#include "settings/file.h"
#include "settings/settings.h"

// Every open shares reading, writing and deletion, so a reader here never makes another
// process's replacing rename fail, and the replace itself goes through MoveFileExW.

namespace halvorn::settings {
namespace {

// FILETIME counts 100 ns steps.
constexpr std::int64_t kNanosPerTick = 100;

}  // namespace

std::optional<Store::Stamp> Store::statFile(const std::string& path) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), 0, base::kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info)) return std::nullopt;
  std::int64_t ticks = (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       info.ftLastWriteTime.dwLowDateTime;
  return Stamp{ticks * kNanosPerTick,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
               (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

base::Result<std::string> readFile(const std::string& path) { return base::ReadWholeFile(path); }

base::Status writePrivate(const std::string& path, std::string_view bytes) {
  // The new file takes the access list of the protected data folder it is made in.
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_WRITE, base::kShareAll, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("write " + path));
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
      return base::Fail(base::LastError("write " + path));
    }
    bytes.remove_prefix(n);
  }
  if (!FlushFileBuffers(h.Get())) return base::Fail(base::LastError("write " + path));
  return {};
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(base::Wide(from).c_str(), base::Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(base::LastError("rename " + from));
  }
  return {};
}

}  // namespace halvorn::settings
