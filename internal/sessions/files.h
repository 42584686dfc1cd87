// The file operations of the store and of staged attachments, with their permissions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorn::sessions {

// Creates or truncates `path`, gives it permission `mode` and writes `bytes`; `sync` flushes them
// to disk before it returns.
base::Status writeFile(const std::string& path, std::string_view bytes, unsigned mode,
                       bool sync = false);
base::Status renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// Creates the folder and its missing parents with permission `mode`; failures are ignored.
void makeDirs(const std::string& path, unsigned mode);
// Reads the file's last `max` bytes (all of it when smaller), as long as it was when opened, in
// `piece`-sized reads: `length` gets their count first, then `sink` each piece in order. A read
// error or a false from `sink` ends it early. False when the file cannot be opened.
bool readTail(const std::string& path, uint64_t max, size_t piece,
              const std::function<void(uint64_t)>& length,
              const std::function<bool(std::string_view)>& sink);
// True when `path` names a file that exists, following links.
bool exists(const std::string& path);
// True when `path` names a folder, following links.
bool isFolder(const std::string& path);

}  // namespace halvorn::sessions
