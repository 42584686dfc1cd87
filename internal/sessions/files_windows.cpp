#include <windows.h>

#include <algorithm>
#include <memory>

#include "base/win32.h"
#include "sessions/files.h"

// Permissions come from the access list of the protected folder a file is made in (the data
// folder, the drops), so the modes the callers give are for the POSIX side only.

namespace halvorn::sessions {
namespace {

// ReadFile and WriteFile take a 32-bit count; larger buffers go in pieces of this size.
constexpr size_t kMaxChunk = 1 << 30;

}  // namespace

bool readTail(const std::string& path, uint64_t max, size_t piece,
              const std::function<void(uint64_t)>& length,
              const std::function<bool(std::string_view)>& sink) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_READ, base::kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.Get(), &size)) return false;
  const auto total = static_cast<uint64_t>(size.QuadPart);
  uint64_t at = total > max ? total - max : 0;
  length(total - at);
  // Uninitialised: every byte a sink sees was read first.
  const size_t bufSize = std::min(piece, kMaxChunk);
  auto buf = std::make_unique_for_overwrite<char[]>(bufSize);
  while (at < total) {
    // The offset goes with each read, as pread's does.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto want = static_cast<DWORD>(std::min<uint64_t>(bufSize, total - at));
    DWORD n = 0;
    if (!ReadFile(h.Get(), buf.get(), want, &n, &where) || n == 0) break;
    if (!sink({buf.get(), n})) break;
    at += n;
  }
  return true;
}

bool exists(const std::string& path) {
  // Opening for no access follows links, as stat does; the backup flag lets folders open too.
  base::Handle h(CreateFileW(base::Wide(path).c_str(), 0, base::kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h.Valid();
}

base::Status writeFile(const std::string& path, std::string_view bytes, unsigned, bool sync) {
  base::Handle h(CreateFileW(base::Wide(path).c_str(), GENERIC_WRITE, base::kShareAll, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return base::Fail(base::LastError("open " + path));
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    if (!WriteFile(h.Get(), bytes.data(), want, &n, nullptr)) {
      return base::Fail(base::LastError("write " + path));
    }
    bytes.remove_prefix(n);
  }
  if (sync && !FlushFileBuffers(h.Get())) return base::Fail(base::LastError("sync " + path));
  return {};
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(base::Wide(from).c_str(), base::Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(base::LastError("rename " + from + " " + to));
  }
  return {};
}

void removeFile(const std::string& path) { DeleteFileW(base::Wide(path).c_str()); }

void makeDirs(const std::string& path, unsigned) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/' && path[pos] != '\\') continue;
    std::string prefix = path.substr(0, pos);
    // A drive ("C:") or the root itself exists already.
    if (prefix.size() <= 3 && prefix.find(':') != std::string::npos) continue;
    CreateDirectoryW(base::Wide(prefix).c_str(), nullptr);
  }
}

bool isFolder(const std::string& path) {
  DWORD attrs = GetFileAttributesW(base::Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace halvorn::sessions
