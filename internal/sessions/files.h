// The file operations of the store and of staged attachments, with their permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::sessions {

// The whole file; the error keeps the system's code (errno, or the Windows error).
base::Result<std::string> readFile(const std::string& path);
// Creates or truncates `path`, gives it permission `mode` and writes `bytes`; `sync` flushes them
// to disk before it returns.
base::Status writeFile(const std::string& path, std::string_view bytes, unsigned mode,
                       bool sync = false);
base::Status renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// Creates the folder and its missing parents with permission `mode`; failures are ignored.
void makeDirs(const std::string& path, unsigned mode);
// The file's last `max` bytes (all of it when smaller), read in `piece`-sized reads from that
// point to the end; a read error ends it with what was read. None when it cannot be opened.
std::optional<std::string> readTail(const std::string& path, uint64_t max, size_t piece);
// True when `path` names a file that exists, following links.
bool exists(const std::string& path);
// True when `path` names a folder, following links.
bool isFolder(const std::string& path);

}  // namespace halvorn::sessions
