#include <windows.h>

#include <algorithm>

#include "base/win32.h"
#include "worktrees/files.h"

// What is made here takes the access list of the folder it is made in; the product folder in
// the home is protected like the data folder.

namespace halvorn::worktrees {
namespace {

// WriteFile takes a 32-bit count.
constexpr size_t kMaxChunk = 1 << 30;

bool slash(char c) { return c == '\\' || c == '/'; }

void writeWith(const std::string& path, std::string_view bytes, DWORD disposition, bool append) {
  // A link is never written through, as O_NOFOLLOW refuses one on POSIX.
  DWORD attrs = GetFileAttributesW(base::Wide(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
  base::Handle h(CreateFileW(base::Wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                             base::kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
  if (!h.Valid()) return;
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    if (!WriteFile(h.Get(), bytes.data(), want, &n, nullptr) || n == 0) return;
    bytes.remove_prefix(n);
  }
}

}  // namespace

bool exists(const std::string& path) {
  return GetFileAttributesW(base::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeFolders(const std::string& path) {
  for (size_t at = 1; at < path.size(); ++at) {
    if (!slash(path[at])) continue;
    std::string prefix = path.substr(0, at);
    if (prefix.ends_with(':')) continue;  // the drive itself
    CreateDirectoryW(base::Wide(prefix).c_str(), nullptr);
  }
  CreateDirectoryW(base::Wide(path).c_str(), nullptr);
}

void appendPrivate(const std::string& path, std::string_view bytes) {
  writeWith(path, bytes, OPEN_ALWAYS, true);
}

void writePrivate(const std::string& path, std::string_view bytes) {
  writeWith(path, bytes, CREATE_ALWAYS, false);
}

}  // namespace halvorn::worktrees
